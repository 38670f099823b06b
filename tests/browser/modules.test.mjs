// The page's modules that need no browser: the camera's arithmetic, the
// frame format, strokes, selections, pasted text and links.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_ZOOM, MIN_ZOOM, cellAt, cellCentre, fitTo, shows, wantedView, zoomTo } from '../../host/web/camera.js';
import { frameStates } from '../../host/web/frames.js';
import { lineCells, linkFragment, parseLinkFragment, previewRle, rectBetween } from '../../host/web/tools.js';

test('camera: cells and pixels agree, zoom keeps its anchor, fit shows the rectangle', () => {
  for (const camera of [{ x: 0, y: 0, zoom: 0 }, { x: 10.5, y: -3.25, zoom: 3 }, { x: 1e6, y: 5, zoom: -4 }]) {
    for (const [x, y] of [[0, 0], [12, -7], [1e6 + 3, 9]]) {
      const p = cellCentre(camera, 800, 600, x, y);
      assert.deepEqual(cellAt(camera, 800, 600, p.x, p.y), { x, y }, `cell ${x},${y} at zoom ${camera.zoom}`);
    }
  }
  const camera = { x: 0, y: 0, zoom: 2 };
  const anchor = { x: 40, y: -20 };
  const before = cellCentre(camera, 800, 600, anchor.x, anchor.y);
  const after = cellCentre(zoomTo(camera, 4, anchor), 800, 600, anchor.x, anchor.y);
  assert.ok(Math.abs(before.x - after.x) < 8 && Math.abs(before.y - after.y) < 8, 'the anchor stays under the pointer');
  assert.equal(zoomTo(camera, 99).zoom, MAX_ZOOM);
  assert.equal(zoomTo(camera, -99).zoom, MIN_ZOOM);
  const rect = { x: -50, y: 20, width: 300, height: 120 };
  const fitted = fitTo(rect, 800, 600);
  assert.ok(shows(fitted, 800, 600, rect));
  assert.ok(!shows(zoomTo(fitted, fitted.zoom + 1), 800, 600, rect), 'and no closer zoom would');
});

test('camera: the frame asked for covers the canvas at one pixel per block of cells', () => {
  const cases = [
    { camera: { x: 0, y: 0, zoom: 0 }, scale: 1 },
    { camera: { x: 100, y: 50, zoom: 3 }, scale: 1 },
    { camera: { x: 1024, y: 1024, zoom: -1 }, scale: 2 },
    { camera: { x: -7, y: 3, zoom: -5 }, scale: 32 },
  ];
  for (const { camera, scale } of cases) {
    const v = wantedView(camera, 1000, 700);
    assert.equal(v.scale, scale);
    const z = 2 ** camera.zoom;
    assert.ok(v.x <= camera.x - 500 / z && v.y <= camera.y - 350 / z, 'covers the top-left');
    assert.ok(v.x + v.width * v.scale >= camera.x + 500 / z && v.y + v.height * v.scale >= camera.y + 350 / z, 'and the bottom-right');
    assert.ok(Number.isInteger(v.x / scale) && Number.isInteger(v.y / scale), "on a block boundary");
  }
});

// A frame as the server sends it: the header's length, the header, the packed pixels.
function frameOf(header, packed) {
  const text = new TextEncoder().encode(JSON.stringify(header));
  const out = new Uint8Array(4 + text.length + packed.length);
  new DataView(out.buffer).setUint32(0, text.length, true);
  out.set(text, 4);
  out.set(packed, 4 + text.length);
  return out.buffer;
}

test('frames: every packing unpacks to the states, lowest bits first', () => {
  const view = { x: 0, y: 0, scale: 1, width: 5, height: 1 };
  const cases = [
    { bits: 8, palette: undefined, packed: [0, 7, 255, 1, 0], states: [0, 7, 255, 1, 0] },
    { bits: 1, palette: [0, 9], packed: [0b01010], states: [0, 9, 0, 9, 0] },
    { bits: 2, palette: [0, 3, 200], packed: [0b10010100, 0b01], states: [0, 3, 3, 200, 3] },
    { bits: 4, palette: [0, 1, 2, 3, 4, 5], packed: [0x50, 0x31, 0x02], states: [0, 5, 1, 3, 2] },
  ];
  for (const c of cases) {
    const { header, states } = frameStates(frameOf({ view, bits: c.bits, palette: c.palette, unchanged: false }, new Uint8Array(c.packed)));
    assert.deepEqual(Array.from(states), c.states, `${c.bits} bits`);
    assert.equal(header.bits, c.bits);
  }
  assert.equal(frameStates(frameOf({ view, bits: 8, unchanged: true }, new Uint8Array(0))).states.length, 0);
});

test('tools: strokes leave no gaps, selections take any two corners', () => {
  const line = lineCells({ x: 0, y: 0 }, { x: 5, y: -2 });
  assert.deepEqual(line[0], [0, 0]);
  assert.deepEqual(line[line.length - 1], [5, -2]);
  for (let i = 1; i < line.length; i++) {
    assert.ok(Math.abs(line[i][0] - line[i - 1][0]) <= 1 && Math.abs(line[i][1] - line[i - 1][1]) <= 1);
  }
  assert.deepEqual(rectBetween({ x: 5, y: 2 }, { x: 1, y: 7 }), { x: 1, y: 2, width: 5, height: 6 });
});

test('tools: the paste preview reads RLE of many states; links carry the view', () => {
  const glider = previewRle('#N glider\n#C comment\nx = 3, y = 3, rule = juniper\nbo$2bo$\n3o!\n');
  assert.deepEqual(glider, { width: 3, height: 3, cells: [[1, 0, 1], [2, 1, 1], [0, 2, 1], [1, 2, 1], [2, 2, 1]] });
  assert.deepEqual(previewRle('x = 4, y = 2\n.A2.pA$2$X!').cells, [[1, 0, 1], [4, 0, 25], [0, 3, 24]]);
  assert.equal(previewRle('OO\nOO\n'), null);
  const fragment = linkFragment({ rule: 'elm', edge: 'plane', camera: { x: 1.5, y: -20, zoom: 3 }, rle: 'x = 1, y = 1\no!\n' });
  assert.deepEqual(parseLinkFragment(`#${fragment}`), { rule: 'elm', edge: 'plane', camera: { x: 1.5, y: -20, zoom: 3 }, rle: 'x = 1, y = 1\no!\n' });
  assert.equal(parseLinkFragment('#nothing=here'), null);
});
