// The page's modules that need no browser: the camera's arithmetic, the
// frame format, strokes, selections, pasted text and links, the connection
// to the server, the legend and the controls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_ZOOM, MIN_ZOOM, cellAt, cellCentre, fitTo, followFit, shows, wantedView, zoomTo } from '../../host/web/camera.js';
import { ServerGone, createConnection, RETRY_MS } from '../../host/web/connection.js';
import { KEYS, keyAction, nextSpeed } from '../../host/web/controls.js';
import { frameStates, frameUrl } from '../../host/web/frames.js';
import { legendCounts, legendRows, recordPopulation } from '../../host/web/panels.js';
import { lineCells, linkFragment, parseLinkFragment, previewPaste, previewRle, rectBetween } from '../../host/web/tools.js';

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

test('frames: a view already shown asks only for a newer version; any other view, or none shown, for pixels', () => {
  const view = { x: -8, y: 16, scale: 4, width: 300, height: 200 };
  const shown = { view: { ...view }, version: 41 };
  const params = (url) => Object.fromEntries(new URL(url, 'http://page').searchParams);
  assert.deepEqual(params(frameUrl(view, shown, true)), { x: '-8', y: '16', scale: '4', width: '300', height: '200', pack: '1', stats: '1', since: '41' });
  assert.equal(params(frameUrl(view, shown, false)).stats, undefined);
  for (const other of [null, { view: { ...view, scale: 2 }, version: 41 }, { view: { ...view, x: -4 }, version: 41 }]) {
    assert.equal(params(frameUrl(view, other, false)).since, undefined);
  }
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

test('camera: following refits when the cells leave the view or shrink well inside it, not otherwise', () => {
  const camera = { x: 50, y: 50, zoom: 2 };
  const inside = { x: 20, y: 20, width: 60, height: 60 };  // 240 of 800 pixels
  assert.equal(followFit(camera, 800, 600, inside), null);
  assert.deepEqual(followFit(camera, 800, 600, { ...inside, x: 150 }), { ...inside, x: 150 }, 'gone off the right');
  const tiny = { x: 48, y: 48, width: 4, height: 4 };
  assert.deepEqual(followFit(camera, 800, 600, tiny), tiny, 'a quarter of the view or less: zoom in');
  assert.equal(followFit({ ...camera, zoom: MAX_ZOOM }, 800, 600, tiny), null, 'but not past the closest zoom');
  assert.equal(followFit(camera, 800, 600, { x: 0, y: 0, width: 0, height: 0 }), null, 'nothing live: stay');
});

// A fetch that answers from a script: each call takes the next answer, an
// Error in the script is a network failure. Timers run when the test says.
function fakeServer(script) {
  const calls = [];
  const timers = [];
  const fetch = async (path, options) => {
    calls.push({ path, options });
    const next = script.shift();
    if (next instanceof Error) throw next;
    const { status = 200, body } = next;
    return {
      ok: status >= 200 && status < 300,
      status,
      json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
    };
  };
  const later = (fn, ms) => timers.push({ fn, ms });
  const runTimers = async () => {
    const due = timers.splice(0);
    for (const t of due) await t.fn();
  };
  return { fetch, later, calls, timers, runTimers };
}

function hooks(session) {
  const seen = { states: [], lost: 0, back: [], newServer: 0 };
  return {
    seen,
    hooks: {
      session: () => session,
      state: (s) => seen.states.push(s),
      lost: () => { seen.lost++; },
      back: (s) => seen.back.push(s),
      newServer: () => { seen.newServer++; },
    },
  };
}

test('connection: a refusal is the server\'s message, not a lost server; every request carries the page header', async () => {
  const server = fakeServer([
    { status: 400, body: { error: 'the rule is unknown' } },
    { status: 502, body: '<html>bad gateway' },
    { body: { generation: 7, population: 3 } },
    { body: { ok: true } },
  ]);
  const { seen, hooks: h } = hooks('s1');
  const c = createConnection(h, { fetch: server.fetch, later: server.later, now: () => 0 });
  await assert.rejects(c.api('/api/rule', { name: 'x' }), (e) => !(e instanceof ServerGone) && e.message === 'the rule is unknown');
  await assert.rejects(c.api('/api/step'), { message: 'HTTP 502' });
  assert.equal((await c.api('/api/step', { generations: 1 })).generation, 7);
  await c.api('/api/identify/cancel', {});
  assert.deepEqual(seen.states.map((s) => s.generation), [7], 'only answers with a generation are states');
  assert.equal(c.lost, false);
  assert.equal(seen.lost, 0);
  for (const { options } of server.calls) assert.equal(options.headers['X-Grove-View'], '1');
  assert.equal(server.calls[0].options.body, '{"name":"x"}');
  assert.equal(server.calls[0].options.headers['Content-Type'], 'application/json');
});

test('connection: a server gone is said once and asked again each second; the same one back resumes, a new one reloads', async () => {
  for (const [session, back] of [['s1', true], ['s2', false]]) {
    const gone = new TypeError('Failed to fetch');
    const server = fakeServer([gone, gone, gone, gone, { body: { session, generation: 9 } }]);
    const { seen, hooks: h } = hooks('s1');
    let clock = 0;
    const c = createConnection(h, { fetch: server.fetch, later: server.later, now: () => clock });
    await assert.rejects(c.request('/api/frame'), ServerGone);
    await assert.rejects(c.api('/api/step'), ServerGone);
    assert.equal(seen.lost, 1, 'one notice for many failures');
    assert.equal(server.timers.length, 1, 'one retry at a time');
    assert.equal(server.timers[0].ms, RETRY_MS);
    await server.runTimers();  // still gone
    await server.runTimers();  // still gone
    assert.equal(c.lost, true);
    clock = 5000;
    await server.runTimers();  // answers
    assert.deepEqual(server.calls.slice(2).map((call) => call.path), ['/api/state', '/api/state', '/api/state']);
    assert.equal(server.calls[4].options.headers['X-Grove-View'], '1');
    assert.equal(server.timers.length, 0, 'no more retries once it answers');
    if (back) {
      assert.equal(c.lost, false);
      assert.equal(c.lastContact, 5000);
      assert.deepEqual(seen.back.map((s) => s.generation), [9]);
      assert.equal(seen.newServer, 0);
    } else {
      assert.deepEqual(seen.back, [], 'another session is not this page\'s');
      assert.equal(seen.newServer, 1);
    }
  }
});

test('connection: a request cancelled by the page is not a lost server', async () => {
  const abort = new AbortController();
  abort.abort();
  const server = fakeServer([new DOMException('aborted', 'AbortError')]);
  const { seen, hooks: h } = hooks('s1');
  const c = createConnection(h, { fetch: server.fetch, later: server.later, now: () => 0 });
  await assert.rejects(c.request('/api/pattern', { method: 'POST', signal: abort.signal }), { name: 'AbortError' });
  assert.equal(seen.lost, 0);
  assert.equal(server.timers.length, 0);
});

test('panels: the legend keeps counts only within a version and redraws when they change', () => {
  const counts0 = [[1, 12159]];
  const first = legendCounts({ version: 1, counts: counts0 }, null);
  assert.deepEqual(first, { counts: counts0, redraw: true });
  const previous = { version: 1, counts: counts0 };
  assert.deepEqual(legendCounts({ version: 1 }, previous), { counts: counts0, redraw: false }, 'a frame without counts, same cells');
  assert.deepEqual(legendCounts({ version: 2 }, previous), { counts: undefined, redraw: false }, 'another version: not its counts');
  const counts40 = [[1, 1685], [2, 1665]];
  assert.deepEqual(legendCounts({ version: 2, counts: counts40 }, previous), { counts: counts40, redraw: true });
  assert.deepEqual(legendCounts({ version: 3, counts: [] }, previous), { counts: [], redraw: true }, 'all dead is news too');

  const many = Array.from({ length: 20 }, (_, i) => [i + 1, (i * 7) % 20]);
  const { rows, more } = legendRows(many, (s) => `state ${s}`);
  assert.equal(rows.length, 16);
  assert.equal(more, 4);
  assert.ok(rows.every((r, i) => i === 0 || rows[i - 1].count >= r.count), 'most cells first');
  assert.equal(rows[0].name, `state ${rows[0].state}`);
});

test('panels: the graph forgets generations after a step back and keeps its last points', () => {
  const points = [];
  for (const g of [0, 1, 2, 3]) recordPopulation(points, g, 10 + g, 3);
  assert.deepEqual(points, [[1, 11], [2, 12], [3, 13]]);
  recordPopulation(points, 2, 99, 3);
  assert.deepEqual(points, [[1, 11], [2, 99]], 'back to 2: 3 is gone, 2 replaced');
});

test('controls: - and + walk one ladder both ways; every key the help names does something', () => {
  let speed = { generationsPerFrame: 1, framesPerSecond: 1 };
  const up = [];
  for (let i = 0; i < 6; i++) { speed = nextSpeed(speed, 1); up.push([speed.generationsPerFrame, speed.framesPerSecond]); }
  assert.deepEqual(up, [[1, 5], [1, 10], [1, 30], [1, 60], [2, 60], [4, 60]]);
  for (let i = 0; i < 6; i++) speed = nextSpeed(speed, -1);
  assert.deepEqual(speed, { generationsPerFrame: 1, framesPerSecond: 1 }, 'and back down to the start');
  assert.deepEqual(nextSpeed({ generationsPerFrame: 1, framesPerSecond: 0 }, -1), { generationsPerFrame: 1, framesPerSecond: 30 }, 'unlimited counts as 60');

  const press = (text) => {
    const parts = text.split('+');
    const key = { Space: ' ', Esc: 'Escape' }[parts[parts.length - 1]] || (parts[parts.length - 1] === '' ? '+' : parts[parts.length - 1]);
    return keyAction({ key, ctrlKey: parts.includes('Ctrl'), shiftKey: parts.includes('Shift'), metaKey: false, altKey: false });
  };
  for (const [keys] of KEYS) {
    for (const k of keys.split(' ')) {
      if (k === 'Ctrl+V') continue;  // the browser's paste event
      assert.ok(press(k), `${k} is in the help but does nothing`);
    }
  }
  const cases = [['Ctrl+X', 'cut'], ['X', 'flipX'], ['x', 'flipX'], ['Ctrl+Z', 'undo'], ['Ctrl+Shift+Z', 'redo'], ['Ctrl+Y', 'redo'], ['Y', 'flipY'], ['+', 'faster'], ['=', 'faster']];
  for (const [k, action] of cases) assert.equal(press(k), action, k);
  assert.equal(keyAction({ key: 'x', altKey: true }), null, 'Alt belongs to the browser');
  assert.equal(keyAction({ key: 'v', ctrlKey: true }), null);
});

test('tools: a paste previews RLE or plaintext and names how the server reads it', () => {
  const rle = previewPaste('x = 3, y = 3\nbo$2bo$3o!\n');
  assert.equal(rle.name, 'clipboard.rle');
  assert.equal(rle.cells.length, 5);
  const plain = previewPaste('!Name: glider\n.O.\n..O\nOOO\n');
  assert.equal(plain.name, 'clipboard.cells');
  assert.deepEqual(plain.cells, [[1, 0, 1], [2, 1, 1], [0, 2, 1], [1, 2, 1], [2, 2, 1]]);
  assert.throws(() => previewPaste(''), /no pattern/);
  assert.throws(() => previewPaste('hello'), /RLE or plaintext/);
});
