// The live view: asks the server for the visible rectangle at the canvas's
// resolution and draws it in the rule's state colours; the tools edit the
// cells on the server, which keeps the undo history. The modules beside it
// hold what can be worked out without a page.
import { decodeFrame, frameUrl, unpackFrame } from './frames.js';
import { cellAt as cameraCellAt, cellCentre, fitTo, followFit, patternRect, pixelsPerCell, wantedView, zoomLabel, zoomTo } from './camera.js';
import { allCells, lineCells, linkFragment, parseLinkFragment, previewPaste, rectBetween } from './tools.js';
import { ServerGone, createConnection, fromPage, refusal } from './connection.js';
import {
  busyHide, busyShow, drawGraph, drawLegend, legendCounts, recordPopulation, showCounters, showDescription, showMessage, showNotes, showOffline,
  stateLabel,
} from './panels.js';
import { bindControls, buildHelp, nextSpeed, showSettings, showSoupSettings, toggleHelp, wholeAtLeast } from './controls.js';

const $ = (id) => document.getElementById(id);
const canvas = $('view');
const ctx = canvas.getContext('2d');
const graph = $('graph');
const LINK_MOST_CELLS = 4096;  // live cells a link carries inline

const view = {
  info: null,
  colours: new Uint32Array(256),  // RGBA as the canvas stores it
  css: [],
  state: null,                     // the last state the server sent
  camera: { x: 0, y: 0, zoom: 0 },  // the cell at the canvas centre, and log2 of the zoom
  frame: null,                     // { view, generation, version } of the frame shown
  states: new Uint8Array(0),       // its pixels' states
  dirty: true,                     // the view changed: fetch a frame
  redraw: true,                    // draw again from what is here
  graphDirty: false,
  graphDrawn: 0,
  inFlight: 0,                     // frame requests on their way
  edits: [],                       // strokes drawn but not sent yet: { group, cells }
  tool: 'pan',
  drawState: 1,
  selection: null,                 // { x, y, width, height } in cells
  pasting: null,                   // { text, name, cells, at }: a paste following the cursor
  clipboard: '',                   // the last copy, when the system's clipboard is closed to us
  population: [],                  // [generation, population]
  frames: 0,                       // frames received since the page opened
  fps: 0,
  lastStats: 0,
  stepFrom: null,                  // the generation a Step N began at
  busy: Promise.resolve(),
};
window.groveView = view;  // for the browser test

// ---- server ----

const connection = createConnection({
  session: () => (view.state ? view.state.session : undefined),
  state: (s) => applyState(s),
  lost: () => showOffline('The grove server is gone: reconnecting…'),
  newServer: () => {
    showOffline('A new grove server: reloading…');
    location.reload();
  },
  back: (state) => {
    showOffline(null);
    applyState(state);
    changed();
  },
});
const { request, api } = connection;

// Runs actions one after another, so a click never races the one before.
function act(fn) {
  view.busy = view.busy.then(fn).catch((e) => { if (!(e instanceof ServerGone)) showMessage(e.message); })
    .finally(() => { view.dirty = true; });
  return view.busy;
}

// ---- camera ----

function deviceSize() { return { w: canvas.width, h: canvas.height }; }
function scale() { return pixelsPerCell(view.camera); }

function devicePoint(clientX, clientY) {
  const r = canvas.getBoundingClientRect();
  const dpr = canvas.width / r.width;
  return { x: (clientX - r.left) * dpr, y: (clientY - r.top) * dpr };
}

function cellAt(clientX, clientY) {
  const p = devicePoint(clientX, clientY);
  const { w, h } = deviceSize();
  return cameraCellAt(view.camera, w, h, p.x, p.y);
}

// The client point at the centre of a cell (for the browser test).
view.cellToClient = (x, y) => {
  const r = canvas.getBoundingClientRect();
  const dpr = canvas.width / r.width;
  const { w, h } = deviceSize();
  const p = cellCentre(view.camera, w, h, x, y);
  return { x: r.left + p.x / dpr, y: r.top + p.y / dpr };
};

// Zooming by hand stops following, as panning does.
function setZoom(zoom, anchor) {
  const next = zoomTo(view.camera, zoom, anchor);
  if (next.zoom === view.camera.zoom) return;
  $('follow').checked = false;
  view.camera = next;
  changed();
}

function fitRect(rect) {
  if (!rect || rect.width <= 0 || rect.height <= 0) return;
  const { w, h } = deviceSize();
  view.camera = fitTo(rect, w, h);
  changed();
}

function fit() { fitRect(patternRect(view.state)); }

// Follow: keep the live cells in view, zooming out as they spread and in
// again when they shrink well inside.
function follow() {
  const { w, h } = deviceSize();
  const rect = followFit(view.camera, w, h, view.state && view.state.bounds);
  if (rect) fitRect(rect);
}

function changed() { view.dirty = true; view.redraw = true; }

// ---- frames ----

// The latest frame's pixels live in this canvas, drawn onto the view scaled.
const frameCanvas = document.createElement('canvas');
const frameContext = frameCanvas.getContext('2d');
let frameImage = null;
let frameCanvasStale = false;
let requested = 0;  // frames asked for; a frame older than the one shown is dropped
let shown = 0;

async function fetchFrame(force) {
  const { w, h } = deviceSize();
  const want = wantedView(view.camera, w, h);
  // Counts with every frame while paused (they are few); a few times a second while running.
  const running = view.state && view.state.running;
  const stats = !running || performance.now() - view.lastStats > 250;
  if (stats) view.lastStats = performance.now();
  const number = ++requested;
  const res = await request(frameUrl(want, force ? null : view.frame, stats));
  if (!res.ok) throw await refusal(res);
  const buffer = await res.arrayBuffer();
  if (number < shown) return;
  shown = number;
  const { header, packed } = decodeFrame(buffer);
  if (header.unchanged) {
    applyState(header);
    return;
  }
  const { width, height } = header.view;
  if (!frameImage || frameImage.width !== width || frameImage.height !== height) {
    frameImage = new ImageData(width, height);
    frameCanvas.width = width;
    frameCanvas.height = height;
    view.states = new Uint8Array(width * height);
  }
  unpackFrame(packed, header, view.states, view.colours, new Uint32Array(frameImage.data.buffer));
  frameCanvasStale = true;
  view.frame = { view: header.view, generation: header.generation, version: header.version };
  view.frames++;
  applyState(header);
  view.redraw = true;
}

function applyState(s) {
  const previous = view.state;
  const legend = legendCounts(s, previous);
  s.counts = legend.counts;
  view.state = s;
  showCounters(s);
  if (!previous || previous.rule !== s.rule) ruleChanged(s.rule);
  showSettings(s, previous);
  if (s.error && (!previous || previous.error !== s.error)) showMessage(s.error);
  showProgress(s, previous);
  showNotes(s.notes);
  recordPopulation(view.population, s.generation, s.population);
  view.graphDirty = true;
  if (legend.redraw) drawLegend(s.counts, view.css, stateName, chooseState);
  if ($('follow').checked) follow();
}

// Step N and go-to: how far, with a cancel.
function showProgress(s, previous) {
  if (s.until >= 0) {
    if (view.stepFrom === null || view.stepFrom > s.generation) view.stepFrom = previous ? Math.min(previous.generation, s.generation) : s.generation;
    const span = Math.max(1, s.until - view.stepFrom);
    busyShow(`to generation ${s.until.toLocaleString('en')}`, (s.generation - view.stepFrom) / span, () => run(false));
  } else if (view.stepFrom !== null) {
    view.stepFrom = null;
    busyHide();
  }
}

function ruleChanged(name) {
  // A rule string typed in is not among those listed: it takes the common colours.
  const rule = view.info.rules.find((r) => r.name === name) || null;
  setColours(rule);
  if (view.frame) {  // colours may differ: draw again in the new ones
    buildPicker();
    $('drawSwatch').style.background = view.css[view.drawState];
    changed();
  }
  if (rule) showSoupSettings(rule.soup);
  showDescription(rule ? rule.description : name);
}

// ---- drawing ----

function draw() {
  const { w, h } = deviceSize();
  const z = scale();
  const left = view.camera.x - w / (2 * z);
  const top = view.camera.y - h / (2 * z);
  const toX = (x) => (x - left) * z;
  const toY = (y) => (y - top) * z;
  ctx.fillStyle = '#15161c';
  ctx.fillRect(0, 0, w, h);
  const s = view.state;
  const extent = s && s.extent.width > 0 ? s.extent : null;
  ctx.fillStyle = view.css[0] || '#000';
  if (extent) ctx.fillRect(toX(extent.x), toY(extent.y), extent.width * z, extent.height * z);
  else ctx.fillRect(0, 0, w, h);
  const f = view.frame;
  if (f && f.view.scale * z === 1) {
    // One frame pixel per canvas pixel (any zoom out): straight onto the canvas, no scaled copy.
    ctx.putImageData(frameImage, Math.round(toX(f.view.x)), Math.round(toY(f.view.y)));
  } else if (f) {
    if (frameCanvasStale) { frameContext.putImageData(frameImage, 0, 0); frameCanvasStale = false; }
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(frameCanvas, toX(f.view.x), toY(f.view.y), f.view.width * f.view.scale * z, f.view.height * f.view.scale * z);
  }
  for (const stroke of view.edits) {  // drawn, not confirmed yet
    for (const [x, y, state] of stroke.cells) {
      ctx.fillStyle = view.css[state];
      ctx.fillRect(toX(x), toY(y), Math.max(1, z), Math.max(1, z));
    }
  }
  if ($('gridLines').checked && z >= 6) drawGridLines(left, top, z, w, h, extent);
  if (extent) {
    ctx.strokeStyle = 'rgba(140, 150, 190, 0.7)';
    ctx.lineWidth = 1;
    ctx.strokeRect(toX(extent.x) - 0.5, toY(extent.y) - 0.5, extent.width * z + 1, extent.height * z + 1);
  }
  const sel = view.selection;
  if (sel) {
    ctx.fillStyle = 'rgba(111, 179, 255, 0.12)';
    ctx.fillRect(toX(sel.x), toY(sel.y), sel.width * z, sel.height * z);
    ctx.setLineDash([5, 4]);
    ctx.strokeStyle = 'rgba(111, 179, 255, 0.95)';
    ctx.strokeRect(toX(sel.x) - 0.5, toY(sel.y) - 0.5, sel.width * z + 1, sel.height * z + 1);
    ctx.setLineDash([]);
  }
  const paste = view.pasting;
  if (paste && paste.at) {
    ctx.globalAlpha = 0.6;
    for (const [x, y, state] of paste.cells) {
      ctx.fillStyle = view.css[state];
      ctx.fillRect(toX(paste.at.x + x), toY(paste.at.y + y), Math.max(1, z), Math.max(1, z));
    }
    ctx.globalAlpha = 1;
    ctx.strokeStyle = 'rgba(107, 220, 154, 0.9)';
    ctx.strokeRect(toX(paste.at.x) - 0.5, toY(paste.at.y) - 0.5, paste.width * z + 1, paste.height * z + 1);
  }
  $('zoom').textContent = zoomLabel(view.camera);
}

function drawGridLines(left, top, z, w, h, extent) {
  ctx.save();
  if (extent) {
    ctx.beginPath();
    ctx.rect((extent.x - left) * z, (extent.y - top) * z, extent.width * z, extent.height * z);
    ctx.clip();
  }
  ctx.beginPath();
  for (let x = Math.floor(left); x <= left + w / z; x++) {
    const px = Math.round((x - left) * z) + 0.5;
    ctx.moveTo(px, 0);
    ctx.lineTo(px, h);
  }
  for (let y = Math.floor(top); y <= top + h / z; y++) {
    const py = Math.round((y - top) * z) + 0.5;
    ctx.moveTo(0, py);
    ctx.lineTo(w, py);
  }
  ctx.strokeStyle = z >= 12 ? 'rgba(120, 128, 160, 0.28)' : 'rgba(120, 128, 160, 0.16)';
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.restore();
}

// A state as the rule's manifest names it, if it does.
function stateName(state) {
  return stateLabel(view.info.rules.find((r) => view.state && r.name === view.state.rule), state);
}

// The rule's palette as the server gives it: the colours its PNG and GIF
// pictures use, with those its manifest gives its states.
function setColours(rule) {
  ((rule && rule.palette) || view.info.palette).forEach(([r, g, b], i) => {
    view.colours[i] = (255 << 24 | b << 16 | g << 8 | r) >>> 0;
    view.css[i] = `rgb(${r}, ${g}, ${b})`;
  });
}

function buildPicker() {
  const picker = $('picker');
  picker.replaceChildren();
  for (let state = 1; state <= 32; state++) {
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.dataset.state = state;
    swatch.style.background = view.css[state];
    swatch.title = `state ${state}`;
    swatch.addEventListener('click', () => chooseState(state));
    picker.append(swatch);
  }
}

function chooseState(state) {
  const most = view.state ? view.state.stateCount - 1 : 255;
  state = Math.max(1, Math.min(most, Math.floor(Number(state)) || 1));
  view.drawState = state;
  $('drawState').value = state;
  $('drawSwatch').style.background = view.css[state];
  for (const el of $('picker').children) el.classList.toggle('chosen', Number(el.dataset.state) === state);
  if (view.tool === 'pan' || view.tool === 'select') setTool('draw');
}

function setTool(tool) {
  view.tool = tool;
  for (const el of document.querySelectorAll('.tool')) el.classList.toggle('active', el.dataset.tool === tool);
  canvas.classList.toggle('drawing', tool !== 'pan');
}

// The state of a cell in the frame shown, when the frame shows cells one to a pixel.
function stateAt(cell) {
  const f = view.frame;
  if (!f || f.view.scale !== 1) return null;
  const px = cell.x - f.view.x, py = cell.y - f.view.y;
  if (px < 0 || py < 0 || px >= f.view.width || py >= f.view.height) return null;
  return view.states[py * f.view.width + px];
}

// ---- pointer: pan, draw, select, paste, pinch ----

const pointers = new Map();
let stroke = null;
let pan = null;
let pinch = null;
let selecting = null;
let strokes = Date.now() * 1000;  // stroke numbers: the server undoes one stroke at a time

function inGrid(x, y) {
  const e = view.state && view.state.extent;
  return !e || e.width === 0 || (x >= e.x && y >= e.y && x < e.x + e.width && y < e.y + e.height);
}

function paint(cell) {
  const state = view.tool === 'erase' ? 0 : view.drawState;
  for (const [x, y] of lineCells(stroke.last || cell, cell)) {
    const key = `${x},${y}`;
    if (!stroke.done.has(key) && inGrid(x, y)) {
      stroke.done.add(key);
      stroke.pending.cells.push([x, y, state]);
    }
  }
  stroke.last = cell;
  view.redraw = true;
}

canvas.addEventListener('pointerdown', (e) => {
  canvas.setPointerCapture(e.pointerId);
  pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (pointers.size === 2) {
    stroke = null;
    selecting = null;
    const [a, b] = [...pointers.values()];
    pinch = { distance: Math.hypot(a.x - b.x, a.y - b.y) };
    return;
  }
  const cell = cellAt(e.clientX, e.clientY);
  if (e.button === 0 && view.pasting) {
    placePaste(cell);
  } else if (e.button === 0 && view.tool === 'select') {
    selecting = { from: cell };
    view.selection = rectBetween(cell, cell);
    view.redraw = true;
  } else if (e.button === 0 && view.tool !== 'pan') {
    const pending = { group: ++strokes, cells: [] };
    view.edits.push(pending);
    stroke = { done: new Set(), last: null, pending };
    paint(cell);
  } else {
    pan = { x: e.clientX, y: e.clientY };
    canvas.classList.add('panning');
  }
});

canvas.addEventListener('pointermove', (e) => {
  const cell = cellAt(e.clientX, e.clientY);
  const state = stateAt(cell);
  $('cursor').textContent = `(${cell.x}, ${cell.y})${state === null ? '' : ` ${stateName(state)}`}`;
  if (view.pasting) {
    view.pasting.at = cell;
    view.redraw = true;
  }
  if (!pointers.has(e.pointerId)) return;
  pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (pinch && pointers.size === 2) {
    const [a, b] = [...pointers.values()];
    const distance = Math.hypot(a.x - b.x, a.y - b.y);
    const ratio = distance / pinch.distance;
    // A step of zoom for each quarter more or less spread: a pinch across the screen spans several.
    if (ratio > 1.25 || ratio < 0.8) {
      setZoom(view.camera.zoom + (ratio > 1 ? 1 : -1), cellAt((a.x + b.x) / 2, (a.y + b.y) / 2));
      pinch.distance = distance;
    }
    return;
  }
  if (selecting) {
    view.selection = rectBetween(selecting.from, cell);
    view.redraw = true;
  } else if (stroke) {
    paint(cell);
  } else if (pan) {
    const dpr = canvas.width / canvas.getBoundingClientRect().width;
    view.camera.x -= ((e.clientX - pan.x) * dpr) / scale();
    view.camera.y -= ((e.clientY - pan.y) * dpr) / scale();
    pan = { x: e.clientX, y: e.clientY };
    $('follow').checked = false;
    changed();
  }
});

function endPointer(e) {
  pointers.delete(e.pointerId);
  if (pointers.size < 2) pinch = null;
  if (pointers.size === 0) {
    stroke = null;
    pan = null;
    selecting = null;
    canvas.classList.remove('panning');
  }
}
canvas.addEventListener('pointerup', endPointer);
canvas.addEventListener('pointercancel', endPointer);
canvas.addEventListener('contextmenu', (e) => e.preventDefault());

canvas.addEventListener('wheel', (e) => {
  e.preventDefault();
  if (Math.abs(e.deltaY) < 1) return;
  setZoom(view.camera.zoom + (e.deltaY < 0 ? 1 : -1), cellAt(e.clientX, e.clientY));
}, { passive: false });

// Sends the cells drawn since the last call, a request per stroke.
async function sendEdits() {
  while (view.edits.length > 0) {
    const pending = view.edits[0];
    if (pending.cells.length === 0) {
      if (pending === (stroke && stroke.pending)) return;
      view.edits.shift();
      continue;
    }
    const cells = pending.cells;
    pending.cells = [];
    await api('/api/cells', { cells, group: pending.group });
  }
}

const pendingCells = () => view.edits.some((s) => s.cells.length > 0);

// ---- the loop ----

let fpsWindow = { start: performance.now(), frames: 0 };

function tick() {
  requestAnimationFrame(tick);
  const now = performance.now();
  if (now - fpsWindow.start >= 1000) {
    view.fps = (view.frames - fpsWindow.frames) * 1000 / (now - fpsWindow.start);
    $('framesPerSecond').textContent = view.state && view.state.running && !connection.lost ? view.fps.toFixed(0) : '–';
    fpsWindow = { start: now, frames: view.frames };
  }
  if (view.redraw) { view.redraw = false; draw(); }
  if (view.graphDirty && now - view.graphDrawn >= 200) { view.graphDirty = false; view.graphDrawn = now; drawGraph(graph, view.population); }
  // Paused and idle, a look now and then notices a server that went away.
  if (!connection.lost && view.inFlight === 0 && now - connection.lastContact > 1500) view.poll = true;
  pump();
}

// Asks for the next frame as soon as the last one is in, not at the next
// animation frame: a running engine's frames then follow each other closely.
function pump() {
  if (connection.lost || view.inFlight > 0) return;
  const running = view.state && view.state.running;
  if (!running && !view.dirty && !view.poll && !pendingCells()) return;
  // A look for a server that may have gone asks only whether anything changed.
  const force = view.dirty || pendingCells();
  view.inFlight++;
  view.dirty = false;
  view.poll = false;
  sendEdits()
    .then(() => fetchFrame(force))
    .catch((e) => { if (!(e instanceof ServerGone)) showMessage(e.message); view.failed = performance.now(); })
    .finally(() => {
      view.inFlight--;
      if (!view.failed || performance.now() - view.failed > 500) pump();
    });
}

function resize() {
  const r = canvas.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(r.width * dpr));
  canvas.height = Math.max(1, Math.round(r.height * dpr));
  changed();
}

// ---- controls ----

function speedSettings() {
  return { generationsPerFrame: wholeAtLeast($('gensPerFrame').value, 1), framesPerSecond: Number($('fps').value) };
}

const changeSpeed = (direction) => act(() => api('/api/run', nextSpeed(speedSettings(), direction)));
const run = (running) => act(() => api('/api/run', { running, ...speedSettings() }));
const toggleRun = () => run(!(view.state && view.state.running));
const step = () => act(async () => { await sendEdits(); await api('/api/step', { generations: 1 }); });
// Step N runs on the server, showing frames; Pause, Reset or any change stops it.
const stepN = () => act(async () => { await sendEdits(); await api('/api/run', { steps: wholeAtLeast($('stepCount').value, 1) }); });
const goTo = () => act(async () => {
  const n = Math.floor(Number($('gotoGeneration').value));
  if (!Number.isFinite(n) || n < 0) throw new Error('the generation must be a whole number, 0 or more');
  await api('/api/goto', { generation: n });
});
const back = () => act(() => api('/api/back'));
const reset = () => act(async () => { await api('/api/reset'); view.population = []; });
const undo = () => act(async () => { await sendEdits(); await api('/api/undo'); });
const redo = () => act(() => api('/api/redo'));

async function openFile(file) {
  if (!file) return;
  const abort = new AbortController();
  busyShow(`opening ${file.name}…`, null, () => abort.abort());
  try {
    const res = await request(`/api/pattern?name=${encodeURIComponent(file.name)}`,
      { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: await file.arrayBuffer(), signal: abort.signal })
      .catch((e) => { if (abort.signal.aborted) throw new Error(`opening ${file.name} cancelled`); throw e; });
    const data = await res.json().catch(() => ({ error: `HTTP ${res.status}` }));
    if (!res.ok) throw new Error(data.error || `HTTP ${res.status}`);
    applyState(data);
    view.population = [];
    view.selection = null;
    fit();
    showMessage(data.message ? `opened ${file.name}: ${data.message}` : `opened ${file.name}`, data.message ? 'error' : 'info');
  } finally {
    busyHide();
  }
}

async function save() {
  const res = await request('/api/pattern');
  if (!res.ok) throw await refusal(res);
  const blob = await res.blob();
  const name = (res.headers.get('Content-Disposition') || '').match(/filename="([^"]+)"/);
  download(blob, name ? name[1] : 'grove.rle');
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

async function identify() {
  $('identity').textContent = '';
  busyShow('identifying…', null, () => request('/api/identify/cancel', { method: 'POST' }).catch(() => {}));
  try {
    const r = await api('/api/identify', { generations: 100000 });
    $('identity').textContent = r.text;
  } finally {
    busyHide();
  }
}

// A picture of what the canvas shows, from the server's image writers.
async function exportPicture(kind) {
  const { w, h } = deviceSize();
  const v = wantedView(view.camera, w, h);
  const px = Math.max(1, Math.min(16, Math.floor(scale())));
  let query = `x=${v.x}&y=${v.y}&scale=${v.scale}&width=${v.width}&height=${v.height}&px=${px}`;
  if (kind === 'gif') query += `&generations=${wholeAtLeast($('gifGenerations').value, 1)}`;
  busyShow(`making the ${kind.toUpperCase()}…`, null, null);
  try {
    const res = await request(`/api/export.${kind}?${query}`);
    if (!res.ok) throw await refusal(res);
    const name = (res.headers.get('Content-Disposition') || '').match(/filename="([^"]+)"/);
    download(await res.blob(), name ? name[1] : `grove.${kind}`);
  } finally {
    busyHide();
  }
}

// ---- selection, clipboard ----

const wholeRect = () => allCells(view.state);

function selectAll() {
  view.selection = wholeRect();
  view.redraw = true;
}

function needSelection() {
  if (!view.selection) throw new Error('select cells first: the Select tool (S), or Ctrl+A for all');
  return view.selection;
}

async function edit(op, extra = {}) {
  const rect = needSelection();
  await sendEdits();
  const data = await api('/api/edit', { op, rect, ...extra });
  view.selection = data.rect;
}

async function copy() {
  const r = needSelection();
  const res = await request(`/api/copy?x=${r.x}&y=${r.y}&width=${r.width}&height=${r.height}`);
  if (!res.ok) throw await refusal(res);
  view.clipboard = await res.text();
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(view.clipboard).catch(() => {});
  showMessage(`copied ${r.width} × ${r.height} cells`, 'info');
}

const clearAll = () => act(async () => {
  const rect = wholeRect();
  if (!rect) return;
  await sendEdits();
  await api('/api/edit', { op: 'clear', rect });
});

// Text from the clipboard follows the cursor until a click places it.
function startPaste(text) {
  const preview = previewPaste(text);
  view.pasting = { text, name: preview.name, cells: preview.cells, width: preview.width, height: preview.height, at: null };
  showMessage('click to place the pattern (Esc cancels)', 'info');
}

function placePaste(cell) {
  const paste = view.pasting;
  view.pasting = null;
  view.redraw = true;
  act(async () => {
    await sendEdits();
    await api(`/api/paste?x=${cell.x}&y=${cell.y}&name=${paste.name}`, paste.text, 'text/plain');
    view.selection = { x: cell.x, y: cell.y, width: paste.width, height: paste.height };
  });
}

// ---- a link to this view ----

async function makeLink() {
  const s = view.state;
  let rle = '';
  let at = null;
  if (s.population > 0 && s.population <= LINK_MOST_CELLS) {
    const b = s.bounds;
    const res = await request(`/api/copy?x=${b.x}&y=${b.y}&width=${b.width}&height=${b.height}`);
    if (res.ok) { rle = await res.text(); at = b; }
  } else if (s.population > LINK_MOST_CELLS) {
    showMessage(`the pattern has more than ${LINK_MOST_CELLS} live cells: the link holds the rule and view only; save the pattern to share it`, 'info');
  }
  const fragment = linkFragment({ rule: s.rule, edge: s.edge, camera: view.camera, rle }) +
    (at ? `&at=${at.x},${at.y}` : '') + (s.extent.width > 0 ? `&size=${s.extent.width}x${s.extent.height}` : '');
  const url = `${location.origin}${location.pathname}#${fragment}`;
  history.replaceState(null, '', url);
  $('linkText').value = url;
  $('linkText').hidden = false;
  $('linkText').select();
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(url).catch(() => {});
  return url;
}
view.makeLink = makeLink;

// Opening a link: the rule, the grid, the pattern in it and the camera.
async function followLink(fragment) {
  const link = parseLinkFragment(fragment);
  if (!link) return;
  const params = new URLSearchParams(fragment.replace(/^#/, ''));
  if (link.rule && link.rule !== view.state.rule) await api('/api/rule', { name: link.rule });
  if (link.edge && link.edge !== view.state.edge) await api('/api/edge', { edge: link.edge });
  const size = (params.get('size') || '').match(/^(\d+)x(\d+)$/);
  if (size && view.state.edge !== 'plane') await api('/api/grid', { width: Number(size[1]), height: Number(size[2]), empty: true });
  else if (wholeRect()) await api('/api/edit', { op: 'clear', rect: wholeRect() });
  const at = (params.get('at') || '').match(/^(-?\d+),(-?\d+)$/);
  if (link.rle && at) await api(`/api/paste?x=${at[1]}&y=${at[2]}&name=link.rle`, link.rle, 'text/plain');
  if (link.camera) {
    $('follow').checked = false;
    view.camera = { ...link.camera };
    changed();
  }
}

// ---- keys and buttons ----

const edits = {
  clearSelection: () => act(() => edit('clear')),
  rotateLeft: () => act(() => edit('rotate-anticlockwise')),
  rotateRight: () => act(() => edit('rotate-clockwise')),
  flipX: () => act(() => edit('flip-left-right')),
  flipY: () => act(() => edit('flip-top-bottom')),
  fill: () => act(() => edit('fill', { density: Number($('fillDensity').value), state: view.drawState, seed: Math.floor(Math.random() * 2 ** 31) })),
};

const gridSize = () => ({ width: Math.floor(Number($('gridWidth').value)), height: Math.floor(Number($('gridHeight').value)) });

const actions = {
  ...edits,
  toggleRun, step, stepN, back, reset, undo, redo, goTo, fit,
  askGeneration: () => $('gotoGeneration').focus(),
  slower: () => changeSpeed(-1),
  faster: () => changeSpeed(1),
  speedChanged: () => act(() => api('/api/run', speedSettings())),
  zoomIn: () => setZoom(view.camera.zoom + 1),
  zoomOut: () => setZoom(view.camera.zoom - 1),
  toolPan: () => setTool('pan'),
  toolDraw: () => setTool('draw'),
  toolErase: () => setTool('erase'),
  toolSelect: () => setTool('select'),
  setTool,
  chooseState,
  selectAll,
  copy: () => act(copy),
  cut: () => act(async () => { await copy(); await edit('clear'); }),
  paste: () => act(async () => {
    let text = view.clipboard;
    if (navigator.clipboard && navigator.clipboard.readText) text = await navigator.clipboard.readText().catch(() => view.clipboard);
    startPaste(text);
  }),
  help: () => toggleHelp(),
  escape: () => { toggleHelp(false); view.pasting = null; view.selection = null; view.redraw = true; },
  clearAll,
  save: () => act(save),
  link: () => act(makeLink),
  identify: () => act(identify),
  exportPng: () => act(() => exportPicture('png')),
  exportGif: () => act(() => exportPicture('gif')),
  ruleChosen: (name) => act(async () => {
    try {
      await api('/api/rule', { name });
      showMessage(`rule ${name}`, 'info');
    } finally {
      if (view.state) $('rule').value = view.state.rule;
    }
  }),
  edgeChosen: (edge) => act(async () => {
    try {
      await api('/api/edge', { edge });
      fit();
    } finally {
      if (view.state) $('edge').value = view.state.edge;
    }
  }),
  soup: () => act(async () => {
    const seed = Math.floor(Number($('soupSeed').value));
    await api('/api/soup', { density: Number($('soupDensity').value), states: $('soupStates').value, seed: Number.isFinite(seed) && seed >= 0 ? seed : 1 });
    view.population = [];
    fit();
  }),
  resizeGrid: () => act(async () => { await api('/api/grid', gridSize()); fit(); }),
  newGrid: () => act(async () => { await api('/api/grid', { ...gridSize(), empty: true }); view.population = []; fit(); }),
  pickFile: () => $('file').click(),
  openChosen: () => act(async () => { try { await openFile($('file').files[0]); } finally { $('file').value = ''; } }),
  gridLines: changed,
  followChanged: (on) => { if (on) fit(); },
  resize,
};

function bind() {
  bindControls(actions);
  document.addEventListener('paste', (e) => {
    const target = e.target;
    if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
    e.preventDefault();
    const text = (e.clipboardData && e.clipboardData.getData('text/plain')) || view.clipboard;
    try { startPaste(text); } catch (err) { showMessage(err.message); }
  });

  const stage = $('stage');
  stage.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').hidden = false; });
  stage.addEventListener('dragleave', () => { $('drop').hidden = true; });
  stage.addEventListener('drop', (e) => {
    e.preventDefault();
    $('drop').hidden = true;
    act(() => openFile(e.dataTransfer.files[0]));
  });
  new ResizeObserver(resize).observe(canvas);
}

async function start() {
  const res = await fetch('/api/info', fromPage());
  view.info = await res.json();
  setColours(null);
  for (const r of view.info.rules) {
    const option = new Option(r.name, r.name);
    option.title = r.description;
    $('rule').append(option);
  }
  for (const e of view.info.edges) $('edge').append(new Option(e, e));
  const state = await (await fetch('/api/state', fromPage())).json();
  connection.lastContact = performance.now();
  bind();
  buildHelp();
  resize();
  applyState(state);
  buildPicker();
  chooseState(1);
  setTool('pan');
  if (state.edge === 'plane') $('follow').checked = true;
  fit();
  if (location.hash.length > 1) await act(() => followLink(location.hash));
  requestAnimationFrame(tick);
}

start().catch((e) => showMessage(`cannot start: ${e.message}`));
