// What the drawing tools compute, apart from the page: strokes, selections,
// pasted text's preview and the link that reproduces a view. Tested in node.

// Every cell on the line from a to b, so that a fast drag leaves no gaps.
export function lineCells(a, b) {
  const cells = [];
  let { x, y } = a;
  const dx = Math.abs(b.x - x), dy = -Math.abs(b.y - y);
  const sx = x < b.x ? 1 : -1, sy = y < b.y ? 1 : -1;
  let err = dx + dy;
  for (;;) {
    cells.push([x, y]);
    if (x === b.x && y === b.y) return cells;
    const e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
}

// The rectangle with corners at cells a and b, both included.
export function rectBetween(a, b) {
  const x = Math.min(a.x, b.x), y = Math.min(a.y, b.y);
  return { x, y, width: Math.abs(a.x - b.x) + 1, height: Math.abs(a.y - b.y) + 1 };
}

// The live cells of RLE text for the paste preview ([x, y, state] from the
// top-left), or null when it is not RLE. The server reads the text itself
// when it is pasted; this only shows where it goes.
export function previewRle(text, most = 100000) {
  const lines = text.replace(/\r/g, '').split('\n');
  let at = 0;
  while (at < lines.length && (lines[at].startsWith('#') || lines[at].trim() === '')) at++;
  const header = lines[at] && lines[at].match(/^\s*x\s*=\s*(\d+)\s*,\s*y\s*=\s*(\d+)/);
  if (!header) return null;
  const cells = [];
  let x = 0, y = 0, count = '';
  const body = lines.slice(at + 1).join('');
  for (let i = 0; i < body.length && cells.length < most; i++) {
    const c = body[i];
    if (c >= '0' && c <= '9') { count += c; continue; }
    const n = count ? Number(count) : 1;
    count = '';
    if (c === '!') break;
    if (c === '$') { y += n; x = 0; continue; }
    let state;
    if (c === 'b' || c === '.') state = 0;
    else if (c === 'o') state = 1;
    else if (c >= 'A' && c <= 'X') state = c.charCodeAt(0) - 64;
    else if (c >= 'p' && c <= 'y') state = 24 * (c.charCodeAt(0) - 111) + body.charCodeAt(++i) - 64;
    else continue;
    for (let k = 0; k < n && cells.length < most; k++, x++) if (state) cells.push([x, y, state]);
  }
  return { width: Number(header[1]), height: Number(header[2]), cells };
}

// The part of a link after # that reproduces a view: rule, edge, camera and,
// for a small pattern, its RLE.
export function linkFragment({ rule, edge, camera, rle }) {
  const params = new URLSearchParams({ rule, edge, x: camera.x.toFixed(1), y: camera.y.toFixed(1), zoom: String(camera.zoom) });
  if (rle) params.set('rle', rle);
  return params.toString();
}

export function parseLinkFragment(fragment) {
  const params = new URLSearchParams(fragment.replace(/^#/, ''));
  if (!params.has('rule')) return null;
  const number = (name) => (params.has(name) && Number.isFinite(Number(params.get(name))) ? Number(params.get(name)) : null);
  return {
    rule: params.get('rule'),
    edge: params.get('edge'),
    camera: number('x') === null || number('zoom') === null ? null : { x: number('x'), y: number('y'), zoom: number('zoom') },
    rle: params.get('rle'),
  };
}

// Everything Select all and Clear take: a bounded grid, else the live cells.
export function allCells(state) {
  if (!state) return null;
  if (state.extent.width > 0) return state.extent;
  return state.bounds.width > 0 ? state.bounds : null;
}

// What a paste of text shows and how the server is to read it: RLE, else
// plaintext (O or * live, . empty, ! comments). Throws when it is neither.
export function previewPaste(text) {
  if (!text) throw new Error('the clipboard holds no pattern');
  const rle = previewRle(text);
  if (rle) return { ...rle, name: 'clipboard.rle' };
  const rows = text.replace(/\r/g, '').split('\n').filter((l) => !l.startsWith('!'));
  const cells = [];
  rows.forEach((row, y) => [...row].forEach((c, x) => { if (c === 'O' || c === '*') cells.push([x, y, 1]); }));
  if (cells.length === 0) throw new Error('the clipboard holds no pattern (RLE or plaintext)');
  return { width: Math.max(...rows.map((r) => r.length)), height: rows.length, cells, name: 'clipboard.cells' };
}
