// grove view in a real browser: Debian's chromium, headless, driven by
// playwright-core. GROVE_PROGRAM names the grove binary; CHROMIUM the browser.
// GROVE_VIEW_SCREENSHOT=FILE also saves a picture of the page.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { gzipSync, inflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { frameStates } from '../../host/web/frames.js';

const grove = process.env.GROVE_PROGRAM;
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
// The target is 30 frames per second on an idle machine (GROVE_VIEW_MIN_FPS=30
// checks it); by default the check only asks that new frames keep coming, however
// long they take, since the machines this runs on are shared and the figure
// follows their load.
const minFps = Number(process.env.GROVE_VIEW_MIN_FPS || 0);
assert.ok(grove, 'set GROVE_PROGRAM to the grove binary');

// A fresh profile, nothing fetched from outside: the machine may have no network.
let browser;
let profile;
before(async () => {
  profile = mkdtempSync(join(tmpdir(), 'grove-view-test-'));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath,
    acceptDownloads: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// The machine is shared with builds: waits are long, and on conditions, never fixed.
const LONG = { timeout: 60000 };

// Starts grove view on a loopback port (any free one by default); resolves to { url, port, stop, output }.
async function startGrove(args, port = 0) {
  const child = spawn(grove, ['view', ...args, '--no-browser', '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (d) => { output += d; });
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      output += d;
      const m = output.match(/at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`grove view exited with ${code}: ${output}`)));
  });
  const stop = async () => {
    if (child.exitCode !== null) return;
    child.kill('SIGINT');
    const [code] = await once(child, 'exit');
    assert.equal(code, 0, `grove view should stop cleanly on Ctrl-C: ${output}`);
  };
  return { url, port: Number(url.match(/:(\d+)\//)[1]), stop, output: () => output };
}

async function openPage(url, viewport = { width: 1200, height: 800 }) {
  const page = await browser.newPage();
  await page.setViewportSize(viewport);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.setDefaultTimeout(LONG.timeout);
  await page.goto(url);
  await page.waitForFunction(() => window.groveView && window.groveView.state && window.groveView.frame, null, LONG);
  return { page, errors };
}

const state = (page) => page.evaluate(() => window.groveView.state);

// The cells of a rectangle, read from the server as the page reads them.
// decoded with the page's own frames module.
async function cellsOf(page, x, y, width, height) {
  const bytes = await page.evaluate(async ([x, y, width, height]) => {
    const res = await fetch(`/api/frame?x=${x}&y=${y}&scale=1&width=${width}&height=${height}&pack=1`, { headers: { 'X-Grove-View': '1' } });
    return Array.from(new Uint8Array(await res.arrayBuffer()));
  }, [x, y, width, height]);
  return Array.from(frameStates(new Uint8Array(bytes).buffer).states);
}

// The colour the canvas shows at the centre of a cell.
async function pixelAt(page, x, y) {
  return page.evaluate(([x, y]) => {
    const v = window.groveView;
    const canvas = document.getElementById('view');
    const r = canvas.getBoundingClientRect();
    const p = v.cellToClient(x, y);
    const d = canvas.width / r.width;
    const data = canvas.getContext('2d').getImageData(Math.floor((p.x - r.left) * d), Math.floor((p.y - r.top) * d), 1, 1).data;
    return [data[0], data[1], data[2]];
  }, [x, y]);
}

async function clickCell(page, x, y) {
  const p = await page.evaluate(([x, y]) => window.groveView.cellToClient(x, y), [x, y]);
  await page.mouse.click(p.x, p.y);
}

// Run lengths to cells: enough of the format to compare what went in and came out.
function decodeRle(text) {
  const lines = text.split('\n').filter((l) => !l.startsWith('#'));
  const header = lines.shift();
  const [, width, height] = header.match(/x\s*=\s*(\d+)\s*,\s*y\s*=\s*(\d+)/);
  const cells = new Map();
  let x = 0, y = 0, count = '';
  const body = lines.join('');
  for (let i = 0; i < body.length; i++) {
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
    else if (c >= 'p' && c <= 'y') { state = 24 * (c.charCodeAt(0) - 111) + body.charCodeAt(++i) - 64; }
    else continue;
    for (let k = 0; k < n; k++, x++) if (state) cells.set(`${x},${y}`, state);
  }
  return { width: Number(width), height: Number(height), cells };
}

// The live cells moved so that the top-left of their bounding box is 0,0.
function normalised(cells) {
  let mx = Infinity, my = Infinity;
  for (const key of cells.keys()) {
    const [x, y] = key.split(',').map(Number);
    mx = Math.min(mx, x);
    my = Math.min(my, y);
  }
  return [...cells].map(([key, s]) => { const [x, y] = key.split(',').map(Number); return `${x - mx},${y - my}:${s}`; }).sort();
}

const GLIDER = [[1, 0], [2, 1], [0, 2], [1, 2], [2, 2]];

// The pixels of an 8-bit RGB PNG (what grove writes), row by row as [r, g, b].
function decodePng(bytes) {
  let at = 8;
  let width = 0, height = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, '8 bits a channel');
      assert.equal(body[9], 2, 'RGB');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 3;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= 3 ? out[y * stride + i - 3] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= 3 && y > 0 ? out[(y - 1) * stride + i - 3] : 0;
      const paeth = () => {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      };
      const predicted = [0, a, b, (a + b) >> 1, paeth()][filter];
      out[y * stride + i] = (x + predicted) & 0xff;
    }
  }
  return { width, height, rgb: out };
}

// Blocks every 10 cells round a side x side square and a lone block every
// 700 cells inside: a few cells over a large box, as Life 1.06 lines.
function outlineOfBlocks(side) {
  const corners = new Set();
  for (let i = 0; i + 2 <= side; i += 10) for (const [x, y] of [[i, 0], [i, side - 2], [0, i], [side - 2, i]]) corners.add(`${x} ${y}`);
  for (let y = 350; y + 2 < side; y += 700) for (let x = 350; x + 2 < side; x += 700) corners.add(`${x} ${y}`);
  const lines = ['#Life 1.06'];
  for (const corner of corners) {
    const [x, y] = corner.split(' ').map(Number);
    for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) lines.push(`${x + dx} ${y + dy}`);
  }
  return lines.join('\n') + '\n';
}

test('zoomed out, the page shows every live cell, pixel for pixel as grove run --png draws the same box and scale', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'grove-outline-'));
  const side = 4000;
  const file = join(dir, 'outline.lif');
  writeFileSync(file, outlineOfBlocks(side));
  execFileSync(grove, ['run', 'juniper', '--pattern', file, '--generations', '0', '--png', join(dir, 'o.png'),
    '--png-box', `0,0,${side},${side}`, '--png-scale', '1/16', '-q']);
  const png = decodePng(readFileSync(join(dir, 'o.png')));
  assert.equal(png.width, side / 16);
  const server = await startGrove(['juniper', '--pattern', file]);
  const { page, errors } = await openPage(server.url);
  try {
    // Sixteen cells a pixel, cell 0,0 at the canvas's top-left pixel.
    await page.evaluate(() => {
      document.getElementById('follow').checked = false;
      const v = window.groveView;
      const canvas = document.getElementById('view');
      v.camera.zoom = -4;
      v.camera.x = canvas.width * 8;
      v.camera.y = canvas.height * 8;
      v.dirty = true;
    });
    await page.waitForFunction(() => { const f = window.groveView.frame; return f.view.scale === 16 && f.view.x === 0 && f.view.y === 0; }, null, LONG);
    const size = png.width;
    // The frame reaches the canvas on the next animation frame.
    await page.waitForFunction((n) => {
      const d = document.getElementById('view').getContext('2d').getImageData(0, 0, n, n).data;
      return d[0] !== d[4 * n * 5 + 4 * 5] || d[1] !== d[4 * n * 5 + 4 * 5 + 1] || d[2] !== d[4 * n * 5 + 4 * 5 + 2];
    }, size, LONG);
    const shown = await page.evaluate((n) => Array.from(document.getElementById('view').getContext('2d').getImageData(0, 0, n, n).data), size);
    let differ = 0;
    for (let i = 0; i < size * size; i++) {
      if ([0, 1, 2].some((k) => shown[4 * i + k] !== png.rgb[3 * i + k])) differ++;
    }
    assert.equal(differ, 0, `${differ} of ${size * size} pixels differ from the PNG`);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a rule is drawn in the colours its manifest gives, as in its PNG', async () => {
  const plugins = process.env.GROVE_PLUGINS || join(dirname(grove), '..', 'plugins');
  const dir = mkdtempSync(join(tmpdir(), 'grove-tinted-'));
  copyFileSync(join(plugins, 'juniper.so'), join(dir, 'tinted.so'));
  writeFileSync(join(dir, 'tinted.json'), JSON.stringify({
    reads_generation: false, quiescent: true, state_colours: { 0: '#102030', 1: '#ff0000' },
  }));
  const server = await startGrove([join(dir, 'tinted.so'), '--size', '16x16', '--density', '0']);
  const { page, errors } = await openPage(server.url);
  try {
    await page.click('#toolDraw');
    await clickCell(page, 5, 5);
    await page.waitForFunction(() => window.groveView.state.population === 1);
    // The frame with the cell comes after the state that counts it.
    await page.waitForFunction(([x, y]) => {
      const canvas = document.getElementById('view');
      const r = canvas.getBoundingClientRect();
      const p = window.groveView.cellToClient(x, y);
      const d = canvas.width / r.width;
      return canvas.getContext('2d').getImageData(Math.floor((p.x - r.left) * d), Math.floor((p.y - r.top) * d), 1, 1).data[0] === 255;
    }, [5, 5], LONG);
    assert.deepEqual(await pixelAt(page, 5, 5), [255, 0, 0], 'a live cell in the manifest\'s colour');
    assert.deepEqual(await pixelAt(page, 4, 4), [16, 32, 48], 'the background in the manifest\'s colour');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('draw a glider in juniper, step four generations, run and pause, zoom', async () => {
  const grove = await startGrove(['juniper', '--size', '64x64', '--density', '0']);
  const { page, errors } = await openPage(grove.url);
  try {
    assert.equal((await state(page)).population, 0);
    await page.click('#toolDraw');
    for (const [x, y] of GLIDER) await clickCell(page, 20 + x, 20 + y);
    await page.waitForFunction(() => { const s = window.groveView.state; return s.population === 5; });
    assert.deepEqual(await cellsOf(page, 20, 20, 3, 3), [0, 1, 0, 0, 0, 1, 1, 1, 1]);

    for (let i = 0; i < 4; i++) await page.keyboard.press('Space');
    await page.waitForFunction(() => { const s = window.groveView.state; return s.generation === 4; });
    // After four generations a glider is itself again, one cell down and right.
    assert.deepEqual(await cellsOf(page, 21, 21, 3, 3), [0, 1, 0, 0, 0, 1, 1, 1, 1]);
    assert.equal((await state(page)).population, 5);
    await page.waitForFunction(() => window.groveView.frame.generation === 4);
    const palette = await page.evaluate(() => window.groveView.info.palette);
    assert.deepEqual(await pixelAt(page, 22, 21), palette[1], 'a live cell is drawn in its state colour');
    assert.deepEqual(await pixelAt(page, 21, 21), palette[0], 'an empty cell in the background colour');

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => { const s = window.groveView.state; return s.running && s.generation > 12; });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => { const s = window.groveView.state; return !s.running; });
    const paused = (await state(page)).generation;
    await page.waitForTimeout(300);
    await page.waitForFunction(() => !window.groveView.inFlight);
    assert.equal((await state(page)).generation, paused, 'paused: no more generations');

    // B steps back to the generation before; the history holds it.
    await page.keyboard.press('b');
    await page.waitForFunction((g) => { const s = window.groveView.state; return s.generation < g; }, paused);

    const zoom = await page.evaluate(() => window.groveView.camera.zoom);
    await page.keyboard.press(']');
    assert.equal(await page.evaluate(() => window.groveView.camera.zoom), zoom + 1);
    await page.keyboard.press('[');
    await page.keyboard.press('[');
    assert.equal(await page.evaluate(() => window.groveView.camera.zoom), zoom - 1);
    const box = await page.locator('#view').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -120);
    assert.equal(await page.evaluate(() => window.groveView.camera.zoom), zoom);
    await page.waitForFunction((z) => {
      const f = window.groveView.frame;
      return f && f.view.scale === 1 && f.view.width < 1200 / 2 ** z + 3;
    }, zoom);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('open an RLE file, save it back, switch the rule; a bad file changes nothing', async () => {
  // --edge: files open into this grid rather than where grove run would run them.
  const grove = await startGrove(['juniper', '--size', '96x80', '--density', '0', '--edge', 'torus']);
  const { page, errors } = await openPage(grove.url);
  try {
    const rle = '#C three states\nx = 7, y = 4, rule = juniper\n.A2.B$3C$A5.pA$.2B!\n';
    await page.setInputFiles('#file', { name: 'three.rle', mimeType: 'text/plain', buffer: Buffer.from(rle) });
    await page.waitForFunction(() => { const s = window.groveView.state; return s.population === 9 && s.counts; });
    assert.deepEqual((await state(page)).counts, [[1, 2], [2, 3], [3, 3], [25, 1]]);
    await page.waitForFunction(() => document.querySelectorAll('#legend .name').length === 4);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    const saved = await new Promise((resolve) => {
      download.createReadStream().then((stream) => {
        let text = '';
        stream.on('data', (d) => { text += d; });
        stream.on('end', () => resolve(text));
      });
    });
    assert.match(download.suggestedFilename(), /^juniper-0\.rle$/);
    const back = decodeRle(saved);
    assert.equal(back.width, 96);
    assert.equal(back.height, 80);
    assert.deepEqual(normalised(back.cells), normalised(decodeRle(rle).cells));

    // Dropped files open too.
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['x = 3, y = 3\nbo$2bo$3o!\n'], 'glider.rle'));
      document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    });
    await page.waitForFunction(() => { const s = window.groveView.state; return s.population === 5; });

    // A malformed file: a clear message, the grid as it was.
    await page.setInputFiles('#file', { name: 'bad.rle', mimeType: 'text/plain', buffer: Buffer.from('x = 3, y = 3\nbo$2bZ!\n') });
    // The message of the file opened before may still show: wait for this one's.
    await page.waitForFunction(() => { const m = document.getElementById('message'); return !m.hidden && /line 2, column/.test(m.textContent); });
    const cells = await cellsOf(page, 46, 38, 3, 3);
    assert.deepEqual(cells, [0, 1, 0, 0, 0, 1, 1, 1, 1]);

    await page.selectOption('#rule', 'elm');
    await page.waitForFunction(() => { const s = window.groveView.state; return s.rule === 'elm'; });
    assert.equal((await state(page)).population, 5, 'the grid stays when the rule changes');
    assert.deepEqual(await cellsOf(page, 46, 38, 3, 3), [0, 1, 0, 0, 0, 1, 1, 1, 1]);

    // A rule string typed in runs, and the menu then shows it; rule files are in the menu too.
    await page.fill('#ruleText', 'b36/s23');
    await page.press('#ruleText', 'Enter');
    await page.waitForFunction(() => window.groveView.state.rule === 'B36/S23');
    assert.equal(await page.inputValue('#rule'), 'B36/S23');
    if (existsSync('/usr/share/golly/Rules/WireWorld.rule')) {
      assert.ok(await page.$('#rule option[value="WireWorld"]'), 'the rules folder reaches the menu');
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

// The target holds for the Life soup (two states: a frame packs to a bit a
// pixel); the default soup of 255 states is measured and reported beside it.
for (const soup of [
  { name: 'a Life soup', args: ['--states', '1', '--density', '0.35'], target: true },
  { name: 'the 255-state default soup', args: [], target: false },
]) test(`frame rate: a 1024x768 view of juniper running on ${soup.name}, 2048x2048`, async () => {
  const grove = await startGrove(['juniper', '--size', '2048x2048', ...soup.args]);
  const { page, errors } = await openPage(grove.url, { width: 1340, height: 850 });
  try {
    const canvas = await page.evaluate(() => ({ width: document.getElementById('view').width, height: document.getElementById('view').height }));
    assert.ok(canvas.width >= 1024 && canvas.height >= 768, `canvas ${canvas.width}x${canvas.height}`);
    // Half a cell per pixel: the view shows 2048x1536 cells, all inside the grid.
    await page.evaluate(() => { const v = window.groveView; v.camera.x = 1024; v.camera.y = 1024; v.camera.zoom = -1; v.dirty = true; });
    await page.waitForFunction(() => window.groveView.frame.view.scale === 2);
    // One generation per frame, as fast as the engine goes: every frame counted shows a new generation.
    await page.selectOption('#fps', '0');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => { const s = window.groveView.state; return s.running && s.generation > 2; });
    const first = await page.evaluate(() => ({ frames: window.groveView.frames, generation: window.groveView.state.generation, t: performance.now() }));
    await page.waitForTimeout(5000);
    const last = await page.evaluate(() => ({ frames: window.groveView.frames, generation: window.groveView.state.generation, t: performance.now(), view: window.groveView.frame.view }));
    // However slow the machine: more frames come, and the generations go on.
    await page.waitForFunction(([f, g]) => window.groveView.frames > f + 5 && window.groveView.state.generation > g,
      [Math.max(first.frames, last.frames), first.generation], LONG);
    await page.keyboard.press('Enter');
    const seconds = (last.t - first.t) / 1000;
    const fps = (last.frames - first.frames) / seconds;
    const gps = (last.generation - first.generation) / seconds;
    console.log(`frame rate: ${fps.toFixed(1)} updated frames/s of a ${canvas.width}x${canvas.height} canvas (frames of ${last.view.width}x${last.view.height} pixels, 2 cells per pixel), juniper at ${gps.toFixed(1)} generations/s on ${soup.name}, 2048x2048 torus`);
    if (process.env.GROVE_VIEW_SCREENSHOT && !soup.target) {
      await page.evaluate(() => { document.getElementById('follow').checked = false; });
      await page.screenshot({ path: process.env.GROVE_VIEW_SCREENSHOT });
    }
    if (soup.target) assert.ok(fps >= minFps, `${fps.toFixed(1)} frames/s, below ${minFps}`);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

// Drags the mouse from cell a to cell b with the button down, through each cell between.
async function dragCells(page, a, b) {
  const from = await page.evaluate(([x, y]) => window.groveView.cellToClient(x, y), a);
  const to = await page.evaluate(([x, y]) => window.groveView.cellToClient(x, y), b);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 12 });
  await page.mouse.up();
}

const settled = (page) => page.waitForFunction(() => {
  const v = window.groveView;
  return v.edits.every((s) => s.cells.length === 0) && !v.inFlight;
}, null, LONG);

test('Step N shows its frames as it goes, and Pause or Reset stops it at once; Back goes one generation', async () => {
  // A rule that never settles: a Life soup settles, and the engine then
  // crosses 100,000 generations before a key press can stop it.
  const grove = await startGrove(['beech', '--size', '512x512', '--states', '1', '--density', '0.3']);
  const { page, errors } = await openPage(grove.url);
  try {
    await page.fill('#stepCount', '100000');
    await page.click('#stepN');
    // Frames of generations on the way, not one picture at the end.
    await page.waitForFunction(() => { const v = window.groveView; return v.state.until === 100000 && v.frame.generation > 0; }, null, LONG);
    assert.equal(await page.isVisible('#progress'), true, 'a progress bar with a cancel');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => { const s = window.groveView.state; return !s.running && s.until === -1; }, null, LONG);
    assert.ok((await state(page)).generation < 100000);
    await page.waitForFunction(() => document.getElementById('progress').hidden, null, LONG);

    // Reset while stepping: at the start at once, and stopped.
    await page.click('#stepN');
    await page.waitForFunction(() => window.groveView.state.until > 100000, null, LONG);
    await page.keyboard.press('r');
    await page.waitForFunction(() => { const s = window.groveView.state; return s.generation === 0 && !s.running; }, null, LONG);

    await page.fill('#stepCount', '10');
    for (let i = 1; i <= 2; i++) {
      await page.click('#stepN');
      await page.waitForFunction((g) => { const s = window.groveView.state; return s.generation === g && !s.running; }, i * 10, LONG);
    }
    await page.keyboard.press('b');
    await page.waitForFunction(() => window.groveView.state.generation === 19, null, LONG);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('Reset keeps what was drawn at the start; undo and redo every change of cells', async () => {
  const grove = await startGrove(['juniper', '--size', '64x64', '--density', '0']);
  const { page, errors } = await openPage(grove.url);
  try {
    await page.click('#toolDraw');
    for (const [x, y] of GLIDER) await clickCell(page, 20 + x, 20 + y);
    await page.waitForFunction(() => window.groveView.state.population === 5, null, LONG);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.groveView.state.generation >= 8, null, LONG);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !window.groveView.state.running, null, LONG);
    const ran = (await state(page)).generation;
    await page.keyboard.press('r');
    await page.waitForFunction(() => { const s = window.groveView.state; return s.generation === 0 && s.population === 5; }, null, LONG);
    assert.deepEqual(await cellsOf(page, 20, 20, 3, 3), [0, 1, 0, 0, 0, 1, 1, 1, 1]);

    // Undo the reset, then redo it.
    await page.keyboard.press('Control+z');
    await page.waitForFunction((g) => window.groveView.state.generation === g, ran, LONG);
    await page.keyboard.press('Control+Shift+z');
    await page.waitForFunction(() => window.groveView.state.generation === 0, null, LONG);

    // A stroke undoes as one change, whatever requests carried it.
    await dragCells(page, [5, 40], [30, 40]);
    await page.waitForFunction(() => window.groveView.state.population === 31, null, LONG);
    await settled(page);
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => window.groveView.state.population === 5, null, LONG);
    // The Clear button, and its undo.
    await page.click('#clear');
    await page.waitForFunction(() => window.groveView.state.population === 0, null, LONG);
    await page.click('#undo');
    await page.waitForFunction(() => window.groveView.state.population === 5, null, LONG);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('zoom works while following on the plane, and turns following off', async () => {
  const grove = await startGrove(['juniper', '--edge', 'plane', '--size', '32x32', '--states', '1', '--density', '0.4']);
  const { page, errors } = await openPage(grove.url);
  try {
    assert.equal(await page.isChecked('#follow'), true);
    const zoom = await page.evaluate(() => window.groveView.camera.zoom);
    await page.keyboard.press(']');
    const frames = await page.evaluate(() => window.groveView.frames);
    await page.keyboard.press('Enter');
    // Frames come and go; the zoom stays where it was put.
    await page.waitForFunction((f) => window.groveView.frames > f + 5, frames, LONG);
    assert.equal(await page.evaluate(() => window.groveView.camera.zoom), zoom + 1);
    assert.equal(await page.isChecked('#follow'), false);
    await page.click('#zoomOut');
    await page.click('#zoomOut');
    assert.equal(await page.evaluate(() => window.groveView.camera.zoom), zoom - 1);
    await page.keyboard.press('Enter');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('after each Step N the legend counts the generation shown', async () => {
  const grove = await startGrove(['B2/S/C3', '--size', '256x256', '--states', '1', '--density', '0.3']);
  const { page, errors } = await openPage(grove.url);
  try {
    await page.fill('#stepCount', '40');
    for (let target = 40; target <= 160; target += 40) {
      await page.click('#stepN');
      await page.waitForFunction((g) => { const s = window.groveView.state; return s.generation === g && !s.running; }, target, LONG);
      // Read at once: what the page shows with this generation, not a later look.
      const legend = await page.evaluate(() => [...document.querySelectorAll('#legend .count')].map((e) => e.textContent));
      const counts = await page.evaluate(async () => (await (await fetch('/api/state', { headers: { 'X-Grove-View': '1' } })).json()).counts);
      assert.deepEqual(legend, [...counts].sort((a, b) => b[1] - a[1]).map(([, n]) => n.toLocaleString('en')), `generation ${target}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('pattern files open where grove run runs them; the terminal hears of a rule grove lacks', async () => {
  const patterns = join(dirname(new URL(import.meta.url).pathname), '..', '..', 'bench', 'patterns');
  const dir = mkdtempSync(join(tmpdir(), 'grove-files-'));
  const stranger = join(dir, 'stranger.rle');
  writeFileSync(stranger, 'x = 3, y = 1, rule = nosuchrule\n3o!\n');
  const highLife = join(dir, 'highlife.rle');
  writeFileSync(highLife, 'x = 3, y = 1, rule = B36/S23\n3o!\n');
  let grove;
  try {
    // A gun whose gliders must fly off, not wrap round into it.
    grove = await startGrove(['--pattern', join(patterns, 'gosper-gun.rle')]);
    const { page, errors } = await openPage(grove.url);
    try {
      assert.equal((await state(page)).edge, 'plane');
      assert.equal(await page.inputValue('#edge'), 'plane');
      // From the picker too: a line longer than the grid the soup had.
      await page.selectOption('#edge', 'torus');
      await page.waitForFunction(() => window.groveView.state.edge === 'torus', null, LONG);
      const line = `x = 400, y = 1\n400o!\n`;
      await page.setInputFiles('#file', { name: 'line.rle', mimeType: 'text/plain', buffer: Buffer.from(line) });
      await page.waitForFunction(() => { const s = window.groveView.state; return s.edge === 'plane' && s.population === 400; }, null, LONG);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      await grove.stop();
    }
    grove = await startGrove(['--pattern', stranger]);
    assert.match(grove.output(), /nosuchrule.*running juniper/);
    await grove.stop();
    grove = await startGrove(['--pattern', highLife]);
    assert.match(grove.output(), /B36\/S23 on the plane/);
  } finally {
    await grove?.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('after go to, the legend counts a plane pattern spread wider than a snapshot holds', async () => {
  const patterns = join(dirname(new URL(import.meta.url).pathname), '..', '..', 'bench', 'patterns');
  const grove = await startGrove(['--pattern', join(patterns, 'gosper-gun.rle')]);
  const { page, errors } = await openPage(grove.url);
  try {
    await page.fill('#gotoGeneration', '100000');
    await page.click('#goto');
    await page.waitForFunction(() => { const s = window.groveView.state; return s.generation === 100000 && s.until < 0; }, null, LONG);
    const { population, bounds } = await state(page);
    assert.ok(bounds.width > 20000, `the stream spans ${bounds.width} cells`);
    await page.waitForFunction((n) => document.querySelector('#legend .count')?.textContent === n, population.toLocaleString('en'), LONG);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('a new soup is fitted into view, wherever the camera was', async () => {
  const grove = await startGrove(['juniper', '--size', '64x64', '--density', '0']);
  const { page, errors } = await openPage(grove.url);
  try {
    const fitted = await page.evaluate(() => ({ ...window.groveView.camera }));
    await page.evaluate(() => { const v = window.groveView; v.camera = { x: 5000, y: -3000, zoom: v.camera.zoom + 3 }; v.dirty = true; });
    await page.click('#soup');
    await page.waitForFunction(() => window.groveView.state.population > 0, null, LONG);
    await page.waitForFunction((f) => { const c = window.groveView.camera; return c.x === f.x && c.y === f.y && c.zoom === f.zoom; }, fitted, LONG);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('the legend follows quick drawing while paused', async () => {
  const grove = await startGrove(['juniper', '--size', '64x64', '--density', '0']);
  const { page, errors } = await openPage(grove.url);
  try {
    await page.click('#toolDraw');
    await dragCells(page, [10, 10], [17, 10]);
    await page.waitForFunction(() => window.groveView.state.population === 8, null, LONG);
    await page.waitForFunction(() => {
      const count = document.querySelector('#legend .count');
      return count && count.textContent === '8';
    }, null, LONG);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('a stopped server is said plainly; a restarted one is picked up afresh', async () => {
  const first = await startGrove(['juniper', '--size', '64x64']);
  const { page } = await openPage(first.url);
  let second;
  try {
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.groveView.state.running, null, LONG);
    await first.stop();
    await page.waitForFunction(() => { const o = document.getElementById('offline'); return !o.hidden && /gone/.test(o.textContent); }, null, LONG);
    assert.equal(await page.textContent('#run'), 'Run');
    assert.equal(await page.textContent('#cellsPerSecond'), '–');
    // The same port, another server: the page reloads from it.
    second = await startGrove(['elm', '--size', '40x30'], first.port);
    await page.waitForFunction(() => {
      const v = window.groveView;
      return v && v.state && v.state.rule === 'elm' && document.getElementById('offline').hidden;
    }, null, LONG);
    assert.equal(await page.inputValue('#rule'), 'elm');
    // Paused, a server that goes is noticed too.
    assert.equal((await state(page)).running, false);
    await second.stop();
    await page.waitForFunction(() => !document.getElementById('offline').hidden, null, LONG);
  } finally {
    await page.close();
    await second?.stop();
  }
});

test('select, copy, paste RLE with a preview, rotate and flip; open a .cells file and see its notes', async () => {
  const grove = await startGrove(['juniper', '--size', '64x64', '--density', '0']);
  const { page, errors } = await openPage(grove.url);
  try {
    // A pasted glider follows the cursor, then lands where clicked.
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/plain', '#N glider\nx = 3, y = 3\nbo$2bo$3o!\n');
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
    });
    const at = await page.evaluate(() => window.groveView.cellToClient(10, 12));
    await page.mouse.move(at.x, at.y);
    await page.waitForFunction(() => { const p = window.groveView.pasting; return p && p.at && p.cells.length === 5; }, null, LONG);
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction(() => window.groveView.state.population === 5, null, LONG);
    assert.deepEqual(await cellsOf(page, 10, 12, 3, 3), [0, 1, 0, 0, 0, 1, 1, 1, 1]);

    // Select it, copy, and paste the copy elsewhere.
    await page.keyboard.press('s');
    await dragCells(page, [10, 12], [12, 14]);
    assert.deepEqual(await page.evaluate(() => window.groveView.selection), { x: 10, y: 12, width: 3, height: 3 });
    await page.keyboard.press('Control+c');
    await page.waitForFunction(() => window.groveView.clipboard.includes('!'), null, LONG);
    await page.evaluate(() => document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: new DataTransfer(), bubbles: true })));
    const there = await page.evaluate(() => window.groveView.cellToClient(40, 40));
    await page.mouse.move(there.x, there.y);
    await page.mouse.click(there.x, there.y);
    await page.waitForFunction(() => window.groveView.state.population === 10, null, LONG);
    assert.deepEqual(await cellsOf(page, 40, 40, 3, 3), [0, 1, 0, 0, 0, 1, 1, 1, 1]);

    // Flip the pasted copy (now selected) left to right, then turn it clockwise.
    await page.keyboard.press('x');
    await page.waitForFunction(async () => {
      const res = await fetch('/api/frame?x=40&y=40&scale=1&width=3&height=3', { headers: { 'X-Grove-View': '1' } });
      const b = new Uint8Array(await res.arrayBuffer());
      const n = new DataView(b.buffer).getUint32(0, true);
      return Array.from(b.slice(4 + n)).join('') === '010100111';
    }, null, LONG);
    // Clockwise about its centre: the flipped glider turns into the original one's mirror image across the diagonal.
    await page.keyboard.press('>');
    await page.waitForFunction(async () => {
      const res = await fetch('/api/frame?x=40&y=40&scale=1&width=3&height=3', { headers: { 'X-Grove-View': '1' } });
      const b = new Uint8Array(await res.arrayBuffer());
      const n = new DataView(b.buffer).getUint32(0, true);
      return Array.from(b.slice(4 + n)).join('') === '110101100';
    }, null, LONG);
    // Delete clears the selection; undo brings it back.
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => window.groveView.state.population === 5, null, LONG);
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => window.groveView.state.population === 10, null, LONG);

    // A .cells file opens through the shared reader; its name and comments show.
    const cells = '!Name: Blinker\n!The smallest oscillator.\n.O.\n.O.\n.O.\n';
    await page.setInputFiles('#file', { name: 'blinker.cells', mimeType: 'text/plain', buffer: Buffer.from(cells) });
    await page.waitForFunction(() => window.groveView.state.population === 3, null, LONG);
    await page.waitForFunction(() => /Blinker/.test(document.getElementById('notes').textContent) &&
      /smallest oscillator/.test(document.getElementById('notes').textContent), null, LONG);
    // Gzip'd files open as the command line opens them.
    await page.setInputFiles('#file', { name: 'glider.rle.gz', mimeType: 'application/gzip', buffer: gzipSync('#N Zipped\nx = 3, y = 3\nbo$2bo$3o!\n') });
    await page.waitForFunction(() => window.groveView.state.population === 5 && /Zipped/.test(document.getElementById('notes').textContent), null, LONG);
    // A file naming a rule grove lacks says so.
    await page.setInputFiles('#file', { name: 'other.rle', mimeType: 'text/plain', buffer: Buffer.from('x = 1, y = 1, rule = nosuchrule\no!\n') });
    await page.waitForFunction(() => /nosuchrule.*opened under juniper/.test(document.getElementById('message').textContent), null, LONG);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('a link reproduces the rule, the pattern and the view in another page', async () => {
  const grove = await startGrove(['elm', '--size', '80x60', '--density', '0']);
  const { page, errors } = await openPage(grove.url);
  let other;
  try {
    await page.click('#toolDraw');
    for (const [x, y] of GLIDER) await clickCell(page, 30 + x, 25 + y);
    await page.waitForFunction(() => window.groveView.state.population === 5, null, LONG);
    await settled(page);
    await page.keyboard.press(']');
    const url = await page.evaluate(() => window.groveView.makeLink());
    assert.match(url, /#rule=elm&/);
    const camera = await page.evaluate(() => window.groveView.camera);

    // Another server with another rule and nothing drawn opens the link.
    const target = await startGrove(['juniper', '--size', '32x32']);
    other = target;
    const second = await openPage(target.url + url.slice(url.indexOf('#')));
    await second.page.waitForFunction(() => { const s = window.groveView.state; return s.rule === 'elm' && s.population === 5; }, null, LONG);
    assert.deepEqual(await cellsOf(second.page, 30, 25, 3, 3), [0, 1, 0, 0, 0, 1, 1, 1, 1]);
    const shown = await second.page.evaluate(() => window.groveView.camera);
    assert.equal(shown.zoom, camera.zoom);
    assert.ok(Math.abs(shown.x - camera.x) < 0.2 && Math.abs(shown.y - camera.y) < 0.2);
    await second.page.close();
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
    await other?.stop();
  }
});

test('identify names a ship on a torus; PNG and GIF come from the server', async () => {
  const grove = await startGrove(['juniper', '--size', '64x64', '--density', '0']);
  const { page, errors } = await openPage(grove.url);
  try {
    await page.click('#toolDraw');
    for (const [x, y] of GLIDER) await clickCell(page, 20 + x, 20 + y);
    await page.waitForFunction(() => window.groveView.state.population === 5, null, LONG);
    await settled(page);
    await page.click('#identify');
    await page.waitForFunction(() => /spaceship, period 4, moving \(1, 1\).*every 256 generations/.test(document.getElementById('identity').textContent), null, LONG);
    for (const kind of ['png', 'gif']) {
      const [download] = await Promise.all([page.waitForEvent('download', LONG), page.click(kind === 'png' ? '#exportPng' : '#exportGif')]);
      assert.match(download.suggestedFilename(), new RegExp(`^juniper.*\\.${kind}$`));
      const bytes = await new Promise((resolve) => {
        download.createReadStream().then((stream) => {
          const parts = [];
          stream.on('data', (d) => parts.push(d));
          stream.on('end', () => resolve(Buffer.concat(parts)));
        });
      });
      assert.equal(bytes.subarray(0, 4).toString('latin1'), kind === 'png' ? '\x89PNG' : 'GIF8');
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

test('identify on a gun names its pieces: the gun emitting, its glider flying away', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'grove-gun-'));
  const gun = join(dir, 'gun.rle');
  writeFileSync(gun, 'x = 36, y = 9, rule = B3/S23\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4bobo$10bo5bo7bo$11bo3bo$12b2o!\n');
  const grove = await startGrove(['--pattern', gun]);
  const { page, errors } = await openPage(grove.url);
  try {
    assert.equal((await state(page)).edge, 'plane');
    await page.click('#identify');
    await page.waitForFunction(() => /periodic as \d+ pieces/.test(document.getElementById('identity').textContent), null, LONG);
    const text = await page.textContent('#identity');
    assert.match(text, /1 x a gun of \d+ cells, period 30, emitting cells/);
    const [, pieces] = text.match(/periodic as (\d+) pieces/);
    assert.match(text, new RegExp(`${pieces - 1} x xq4_153, spaceship, period 4, moving \\(1, 1\\) per period`));
    assert.equal((await state(page)).generation, 0, 'identify runs a copy');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the rule is described; the state under the cursor and the legend use the manifest\'s names; go to generation', async () => {
  const grove = await startGrove(['spruce', '--size', '48x48', '--density', '0']);
  const { page, errors } = await openPage(grove.url);
  try {
    assert.match(await page.textContent('#description'), /24 direction states/);
    await page.evaluate(() => fetch('/api/cells', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Grove-View': '1' }, body: JSON.stringify({ cells: [[10, 10, 238]] }) }));
    await page.evaluate(() => { window.groveView.dirty = true; });
    await page.waitForFunction(() => window.groveView.state.population === 1 && window.groveView.frame.version === window.groveView.state.version, null, LONG);
    const p = await page.evaluate(() => window.groveView.cellToClient(10, 10));
    await page.mouse.move(p.x, p.y);
    await page.waitForFunction(() => /\(10, 10\) 238 D6: heading 90° east/.test(document.getElementById('cursor').textContent), null, LONG);
    await page.waitForFunction(() => /east/.test(document.getElementById('legend').textContent), null, LONG);
    assert.match(await page.textContent('#box'), /1 × 1 at \(10, 10\)/);
    await page.fill('#gotoGeneration', '7');
    await page.click('#goto');
    await page.waitForFunction(() => { const s = window.groveView.state; return s.generation === 7 && !s.running; }, null, LONG);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await grove.stop();
  }
});

// What a person sees first: the grid and the controls, at a laptop's size and a phone's.
for (const size of [{ name: 'laptop', width: 1280, height: 720 }, { name: 'phone', width: 390, height: 844 }]) {
  test(`the page at ${size.name} size shows the grid, the counters and every control`, async () => {
    const grove = await startGrove(['larch', '--size', '320x240']);
    const { page, errors } = await openPage(grove.url, { width: size.width, height: size.height });
    try {
      const inView = (selector) => page.evaluate((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1;
      }, selector);
      const grid = await page.locator('#view').boundingBox();
      assert.ok(grid.width * grid.height >= 0.35 * size.width * size.height, `the grid takes ${grid.width}x${grid.height}`);
      for (const id of ['#generation', '#population', '#run', '#step', '#stepN', '#back', '#reset', '#undo', '#rule']) {
        assert.ok(await inView(id), `${id} is on screen at ${size.name} size`);
      }
      // GROVE_VIEW_SCREENSHOTS=DIR keeps a picture of each size.
      if (process.env.GROVE_VIEW_SCREENSHOTS) await page.screenshot({ path: join(process.env.GROVE_VIEW_SCREENSHOTS, `view-${size.name}.png`) });
      if (size.name === 'phone') {
        assert.equal(await page.isVisible('#toolDraw'), false, 'the panel starts folded');
        await page.click('#panelToggle');
      }
      // Every control of the panel can be scrolled to, with generation and population still in sight.
      for (const id of ['#toolSelect', '#copy', '#fill', '#soup', '#open', '#save', '#link', '#identify', '#resize', '#goto']) {
        await page.locator(id).scrollIntoViewIfNeeded();
        assert.ok(await inView(id), `${id} reachable at ${size.name} size`);
        assert.ok(await inView('#generation') && await inView('#population'), `counters in sight beside ${id}`);
      }
      // Tab moves the focus, as on every page; ? lists the keys.
      await page.locator('#run').focus();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'step');
      assert.equal((await state(page)).generation, 0);
      await page.locator('#step').blur();
      await page.keyboard.press('?');
      assert.equal(await page.isVisible('#help'), true);
      assert.match(await page.textContent('#help'), /Ctrl\+Z/);
      // No key is listed for two things.
      const keys = await page.evaluate(() => [...document.querySelectorAll('#helpKeys kbd')].map((k) => k.textContent));
      assert.deepEqual(keys.filter((k, i) => keys.indexOf(k) !== i), [], 'keys listed twice');
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#help'), false);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      await grove.stop();
    }
  });
}
