// The frame wire format of GET /api/frame, written down here once and read
// by the page and its tests:
//   4 bytes    the length L of the header, little-endian
//   L bytes    the header, JSON: the session's state (as /api/state), `view`
//              {x, y, scale, width, height}, `bits` (1, 2, 4 or 8), below 8
//              bits a `palette` (the states shown, by index), and `unchanged`
//   the rest   width x height pixels row by row, `bits` each, lowest bits of
//              each byte first: an index into palette, or at 8 bits the state
//              itself. Nothing when `unchanged` (the view had no newer version).
// A pixel covers scale x scale cells from (x + px * scale, y + py * scale) and
// shows the first non-zero state of that block.

// The request for a frame of view; shown is the frame on the canvas (null
// to have a fresh one). Showing this very view already, it asks only for a
// newer version, so that an unchanged view costs no pixels.
export function frameUrl(view, shown, stats) {
  const same = shown && ['x', 'y', 'scale', 'width', 'height'].every((k) => shown.view[k] === view[k]);
  return `/api/frame?x=${view.x}&y=${view.y}&scale=${view.scale}&width=${view.width}&height=${view.height}&pack=1` +
    `${stats ? '&stats=1' : ''}${same ? `&since=${shown.version}` : ''}`;
}

export function decodeFrame(buffer) {
  const length = new DataView(buffer).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  return { header, packed: new Uint8Array(buffer, 4 + length) };
}

// Unpacks the pixels into states (one byte each) and, when colours (state ->
// RGBA) is given, into rgba as well, in one pass.
export function unpackFrame(packed, header, states, colours, rgba) {
  const count = states.length;
  if (header.bits === 8) {
    states.set(packed.subarray(0, count));
    if (rgba) for (let i = 0; i < count; i++) rgba[i] = colours[packed[i]];
    return;
  }
  const bits = header.bits;
  const mask = (1 << bits) - 1;
  const perByte = 8 / bits;
  const palette = header.palette;
  const paletteColours = rgba ? palette.map((s) => colours[s]) : null;
  let i = 0;
  for (let j = 0; j < packed.length && i < count; j++) {
    let byte = packed[j];
    for (let k = 0; k < perByte && i < count; k++, byte >>= bits) {
      const index = byte & mask;
      states[i] = palette[index];
      if (rgba) rgba[i] = paletteColours[index];
      i++;
    }
  }
}

// The states of a frame, for tests and tools: { header, states }.
export function frameStates(buffer) {
  const { header, packed } = decodeFrame(buffer);
  const states = new Uint8Array(header.unchanged ? 0 : header.view.width * header.view.height);
  if (!header.unchanged) unpackFrame(packed, header, states);
  return { header, states };
}
