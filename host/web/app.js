// The live view: asks the server for the visible rectangle at the canvas's
// resolution (one byte per pixel) and draws it in the rule's state colours.

const $ = (id) => document.getElementById(id);
const canvas = $('view');
const ctx = canvas.getContext('2d');
const graph = $('graph');

const MIN_ZOOM = -14;  // zoom is a power of two: device pixels per cell
const MAX_ZOOM = 6;
const GRAPH_POINTS = 1500;

const view = {
  info: null,
  colours: new Uint32Array(256),  // RGBA as the canvas stores it
  css: [],
  state: null,                     // the last state the server sent
  camera: { x: 0, y: 0, zoom: 0 },  // the cell at the canvas centre, and log2 of the zoom
  frame: null,                     // { view, generation } of the frame shown
  dirty: true,                     // the view changed: fetch a frame
  redraw: true,                    // draw again from what is here
  graphDirty: false,               // the population graph has points not drawn yet
  graphDrawn: 0,                   // when it was last drawn
  inFlight: 0,                     // frame requests on their way
  edits: [],                       // cells drawn but not sent yet
  tool: 'pan',
  drawState: 1,
  population: [],                  // [generation, population]
  frames: 0,                       // frames received since the page opened
  fps: 0,
  lastStats: 0,
  busy: Promise.resolve(),
};
window.groveView = view;  // for the browser test

// ---- server ----

async function api(path, body, type = 'application/json') {
  const options = body === undefined ? { method: 'POST' }
    : { method: 'POST', headers: { 'Content-Type': type }, body: type === 'application/json' ? JSON.stringify(body) : body };
  const res = await fetch(path, options);
  const data = await res.json().catch(() => ({ error: `HTTP ${res.status}` }));
  if (!res.ok) throw new Error(data.error || `HTTP ${res.status}`);
  if (data.generation !== undefined) applyState(data);
  return data;
}

// Runs actions one after another, so a click never races the one before.
function act(fn) {
  view.busy = view.busy.then(fn).catch((e) => showMessage(e.message)).finally(() => { view.dirty = true; });
  return view.busy;
}

function showMessage(text, kind = 'error') {
  const box = $('message');
  box.textContent = text;
  box.className = kind === 'error' ? '' : 'info';
  box.hidden = false;
  clearTimeout(showMessage.timer);
  showMessage.timer = setTimeout(() => { box.hidden = true; }, kind === 'error' ? 8000 : 4000);
}

// ---- camera ----

function scale() { return 2 ** view.camera.zoom; }  // device pixels per cell

function deviceSize() { return { w: canvas.width, h: canvas.height }; }

// The frame that covers the canvas: cells per image pixel (s) and image size.
function wantedView() {
  const z = scale();
  const { w, h } = deviceSize();
  const s = z >= 1 ? 1 : Math.round(1 / z);
  const left = view.camera.x - w / (2 * z);
  const top = view.camera.y - h / (2 * z);
  const x = Math.floor(left / s) * s;
  const y = Math.floor(top / s) * s;
  const width = Math.min(4096, Math.ceil((left + w / z - x) / s) + 1);
  const height = Math.min(4096, Math.ceil((top + h / z - y) / s) + 1);
  return { x, y, scale: s, width, height };
}

function cellAt(clientX, clientY) {
  const r = canvas.getBoundingClientRect();
  const dpr = canvas.width / r.width;
  const z = scale();
  const { w, h } = deviceSize();
  return {
    x: Math.floor(view.camera.x + ((clientX - r.left) * dpr - w / 2) / z),
    y: Math.floor(view.camera.y + ((clientY - r.top) * dpr - h / 2) / z),
  };
}

// The client point at the centre of a cell (for the browser test).
view.cellToClient = (x, y) => {
  const r = canvas.getBoundingClientRect();
  const dpr = canvas.width / r.width;
  const z = scale();
  const { w, h } = deviceSize();
  return { x: r.left + ((x + 0.5 - view.camera.x) * z + w / 2) / dpr, y: r.top + ((y + 0.5 - view.camera.y) * z + h / 2) / dpr };
};

function setZoom(zoom, anchor) {
  zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, zoom));
  if (zoom === view.camera.zoom) return;
  if (anchor) {  // keep the cell under the anchor where it is
    const before = scale();
    const after = 2 ** zoom;
    view.camera.x = anchor.x + (view.camera.x - anchor.x) * before / after;
    view.camera.y = anchor.y + (view.camera.y - anchor.y) * before / after;
  }
  view.camera.zoom = zoom;
  changed();
}

function fitRect(rect) {
  if (!rect || rect.width <= 0 || rect.height <= 0) return;
  const { w, h } = deviceSize();
  const z = Math.min((w * 0.9) / rect.width, (h * 0.9) / rect.height);
  view.camera.x = rect.x + rect.width / 2;
  view.camera.y = rect.y + rect.height / 2;
  view.camera.zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, Math.floor(Math.log2(z))));
  changed();
}

function patternRect() {
  const s = view.state;
  if (!s) return null;
  if (s.bounds.width > 0) return s.bounds;
  return s.extent.width > 0 ? s.extent : null;
}

function fit() { fitRect(patternRect()); }

// Follow: keep the live cells in view, zooming out as they spread and in
// again when they shrink well inside.
function follow() {
  const b = view.state && view.state.bounds;
  if (!b || b.width <= 0) return;
  const { w, h } = deviceSize();
  const z = scale();
  const left = view.camera.x - w / (2 * z);
  const top = view.camera.y - h / (2 * z);
  const inside = b.x >= left && b.y >= top && b.x + b.width <= left + w / z && b.y + b.height <= top + h / z;
  const small = b.width * z * 4 < w && b.height * z * 4 < h && view.camera.zoom < MAX_ZOOM;
  if (!inside || small) fitRect(b);
}

function changed() { view.dirty = true; view.redraw = true; }

// ---- frames ----

// The latest frame's pixels live in this canvas, drawn onto the view scaled.
const frameCanvas = document.createElement('canvas');
const frameContext = frameCanvas.getContext('2d');
let frameImage = null;
let frameCanvasStale = false;  // frameImage is newer than frameCanvas
let requested = 0;  // frames asked for; a frame older than the one shown is dropped
let shown = 0;

async function fetchFrame(force) {
  const want = wantedView();
  const stats = performance.now() - view.lastStats > 250;
  if (stats) view.lastStats = performance.now();
  const number = ++requested;
  // Showing this very view already: ask for the next version of it, if any comes.
  const f = view.frame;
  const same = f && !force && ['x', 'y', 'scale', 'width', 'height'].every((k) => f.view[k] === want[k]);
  const since = same ? `&since=${f.version}` : '';
  const res = await fetch(`/api/frame?x=${want.x}&y=${want.y}&scale=${want.scale}&width=${want.width}&height=${want.height}&pack=1${stats ? '&stats=1' : ''}${since}`);
  if (!res.ok) {
    const data = await res.json().catch(() => ({}));
    throw new Error(data.error || `HTTP ${res.status}`);
  }
  const buffer = await res.arrayBuffer();
  if (number < shown) return;
  shown = number;
  const length = new DataView(buffer).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  if (header.unchanged) {
    applyState(header);
    return;
  }
  const cells = new Uint8Array(buffer, 4 + length);
  const { width, height } = header.view;
  if (!frameImage || frameImage.width !== width || frameImage.height !== height) {
    frameImage = new ImageData(width, height);
    frameCanvas.width = width;
    frameCanvas.height = height;
  }
  unpackColours(cells, header, new Uint32Array(frameImage.data.buffer));
  frameCanvasStale = true;
  view.frame = { view: header.view, generation: header.generation, version: header.version };
  view.frames++;
  applyState(header);
  view.redraw = true;
}

// Pixels at header.bits each (lowest bits of a byte first), as indices into
// header.palette below 8 bits, into colours.
function unpackColours(packed, header, rgba) {
  const colours = view.colours;
  if (header.bits === 8) {
    for (let i = 0; i < rgba.length; i++) rgba[i] = colours[packed[i]];
    return;
  }
  const bits = header.bits;
  const mask = (1 << bits) - 1;
  const perByte = 8 / bits;
  const palette = header.palette.map((s) => colours[s]);
  let i = 0;
  for (let j = 0; j < packed.length; j++) {
    let byte = packed[j];
    for (let k = 0; k < perByte && i < rgba.length; k++, byte >>= bits) rgba[i++] = palette[byte & mask];
  }
}

function applyState(s) {
  const previous = view.state;
  // Counts come a few times a second; those of another version would be wrong.
  if (s.counts === undefined && previous && previous.counts && previous.version === s.version) s.counts = previous.counts;
  view.state = s;
  $('generation').textContent = s.generation.toLocaleString('en');
  $('population').textContent = s.population.toLocaleString('en');
  $('cellsPerSecond').textContent = s.running || s.cellsPerSecond > 0 ? formatRate(s.cellsPerSecond) : '–';
  $('run').textContent = s.running ? 'Pause' : 'Run';
  $('back').disabled = s.history.depth === 0;
  if (!previous || previous.rule !== s.rule) soupDefaults(s.rule);
  if ($('rule').value !== s.rule) $('rule').value = s.rule;
  if ($('edge').value !== s.edge) $('edge').value = s.edge;
  if (document.activeElement !== $('gensPerFrame')) $('gensPerFrame').value = s.generationsPerFrame;
  $('fps').value = String(s.framesPerSecond);
  $('drawState').max = s.stateCount - 1;
  if (s.error && (!previous || previous.error !== s.error)) showMessage(s.error);
  recordPopulation(s.generation, s.population);
  if (s.counts && (!previous || previous.counts !== s.counts)) drawLegend(s.counts);
  if ($('follow').checked) follow();
}

// The soup fields start at the rule's own default start.
function soupDefaults(name) {
  const rule = view.info.rules.find((r) => r.name === name);
  if (!rule) return;
  $('soupDensity').value = rule.soup.density;
  $('soupStates').value = rule.soup.states;
  $('soupSeed').value = rule.soup.seed;
}

function formatRate(r) {
  if (!(r > 0)) return '–';
  const units = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k']];
  for (const [size, unit] of units) if (r >= size) return `${(r / size).toFixed(1)} ${unit}`;
  return r.toFixed(0);
}

// ---- drawing ----

function draw() {
  const { w, h } = deviceSize();
  const z = scale();
  const left = view.camera.x - w / (2 * z);
  const top = view.camera.y - h / (2 * z);
  ctx.fillStyle = '#15161c';
  ctx.fillRect(0, 0, w, h);
  const s = view.state;
  const extent = s && s.extent.width > 0 ? s.extent : null;
  ctx.fillStyle = view.css[0] || '#000';
  if (extent) {
    ctx.fillRect((extent.x - left) * z, (extent.y - top) * z, extent.width * z, extent.height * z);
  } else {
    ctx.fillRect(0, 0, w, h);
  }
  const f = view.frame;
  if (f && f.view.scale * z === 1) {
    // One frame pixel per canvas pixel (any zoom out): straight onto the canvas, no scaled copy.
    ctx.putImageData(frameImage, Math.round((f.view.x - left) * z), Math.round((f.view.y - top) * z));
  } else if (f) {
    if (frameCanvasStale) { frameContext.putImageData(frameImage, 0, 0); frameCanvasStale = false; }
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(frameCanvas, (f.view.x - left) * z, (f.view.y - top) * z, f.view.width * f.view.scale * z,
      f.view.height * f.view.scale * z);
  }
  for (const [x, y, state] of view.edits) {  // drawn, not confirmed yet
    ctx.fillStyle = view.css[state];
    ctx.fillRect((x - left) * z, (y - top) * z, Math.max(1, z), Math.max(1, z));
  }
  if ($('gridLines').checked && z >= 6) drawGridLines(left, top, z, w, h, extent);
  if (extent) {
    ctx.strokeStyle = 'rgba(140, 150, 190, 0.7)';
    ctx.lineWidth = 1;
    ctx.strokeRect((extent.x - left) * z - 0.5, (extent.y - top) * z - 0.5, extent.width * z + 1, extent.height * z + 1);
  }
  $('zoom').textContent = z >= 1 ? `${z}:1` : `1:${1 / z}`;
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

function recordPopulation(generation, population) {
  const points = view.population;
  while (points.length && points[points.length - 1][0] > generation) points.pop();
  if (points.length && points[points.length - 1][0] === generation) points[points.length - 1][1] = population;
  else points.push([generation, population]);
  if (points.length > GRAPH_POINTS) points.splice(0, points.length - GRAPH_POINTS);
  view.graphDirty = true;
}

function drawGraph() {
  const g = graph.getContext('2d');
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(graph.clientWidth * dpr);
  const h = Math.round(graph.clientHeight * dpr);
  if (graph.width !== w || graph.height !== h) { graph.width = w; graph.height = h; }
  g.clearRect(0, 0, w, h);
  const points = view.population;
  if (points.length < 2) return;
  const g0 = points[0][0];
  const g1 = points[points.length - 1][0];
  let most = 1;
  for (const p of points) most = Math.max(most, p[1]);
  g.beginPath();
  points.forEach(([gen, pop], i) => {
    const x = g1 > g0 ? ((gen - g0) / (g1 - g0)) * (w - 2) + 1 : w / 2;
    const y = h - 2 - (pop / most) * (h - 16 * dpr);
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  });
  g.strokeStyle = '#6fb3ff';
  g.lineWidth = 1.5 * dpr;
  g.stroke();
  g.fillStyle = '#9296aa';
  g.font = `${10 * dpr}px system-ui, sans-serif`;
  g.fillText(most.toLocaleString('en'), 4 * dpr, 11 * dpr);
}

function drawLegend(counts) {
  const legend = $('legend');
  legend.replaceChildren();
  const sorted = [...counts].sort((a, b) => b[1] - a[1]);
  for (const [state, count] of sorted.slice(0, 16)) {
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = view.css[state];
    swatch.title = `draw with state ${state}`;
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = `state ${state}`;
    const n = document.createElement('span');
    n.className = 'count';
    n.textContent = count.toLocaleString('en');
    for (const el of [swatch, name]) el.addEventListener('click', () => chooseState(state));
    legend.append(swatch, name, n);
  }
  if (sorted.length > 16) {
    const more = document.createElement('span');
    more.className = 'muted';
    more.style.gridColumn = '1 / 4';
    more.textContent = `and ${sorted.length - 16} more states`;
    legend.append(more);
  }
  if (sorted.length === 0) legend.textContent = 'no live cells';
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
  if (view.tool === 'pan') setTool('draw');
}

function setTool(tool) {
  view.tool = tool;
  for (const el of document.querySelectorAll('.tool')) el.classList.toggle('active', el.dataset.tool === tool);
  canvas.classList.toggle('drawing', tool !== 'pan');
}

// ---- pointer: pan, draw, pinch ----

const pointers = new Map();
let stroke = null;
let pan = null;
let pinch = null;

function inGrid(x, y) {
  const e = view.state && view.state.extent;
  return !e || e.width === 0 || (x >= e.x && y >= e.y && x < e.x + e.width && y < e.y + e.height);
}

function paint(cell) {
  const state = view.tool === 'erase' ? 0 : view.drawState;
  // Every cell on the line from the last one, so a fast drag leaves no gaps.
  let { x, y } = stroke.last || cell;
  const dx = Math.abs(cell.x - x), dy = -Math.abs(cell.y - y);
  const sx = x < cell.x ? 1 : -1, sy = y < cell.y ? 1 : -1;
  let err = dx + dy;
  for (;;) {
    const key = `${x},${y}`;
    if (!stroke.done.has(key) && inGrid(x, y)) {
      stroke.done.add(key);
      view.edits.push([x, y, state]);
    }
    if (x === cell.x && y === cell.y) break;
    const e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
  stroke.last = cell;
  view.redraw = true;
}

canvas.addEventListener('pointerdown', (e) => {
  canvas.setPointerCapture(e.pointerId);
  pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (pointers.size === 2) {
    stroke = null;
    const [a, b] = [...pointers.values()];
    pinch = { distance: Math.hypot(a.x - b.x, a.y - b.y) };
    return;
  }
  if (e.button === 0 && view.tool !== 'pan') {
    stroke = { done: new Set(), last: null };
    paint(cellAt(e.clientX, e.clientY));
  } else {
    pan = { x: e.clientX, y: e.clientY };
    canvas.classList.add('panning');
  }
});

canvas.addEventListener('pointermove', (e) => {
  const cell = cellAt(e.clientX, e.clientY);
  $('cursor').textContent = `(${cell.x}, ${cell.y})`;
  if (!pointers.has(e.pointerId)) return;
  pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (pinch && pointers.size === 2) {
    const [a, b] = [...pointers.values()];
    const distance = Math.hypot(a.x - b.x, a.y - b.y);
    const ratio = distance / pinch.distance;
    if (ratio > Math.SQRT2 || ratio < Math.SQRT1_2) {
      setZoom(view.camera.zoom + (ratio > 1 ? 1 : -1), cellAt((a.x + b.x) / 2, (a.y + b.y) / 2));
      pinch.distance = distance;
    }
    return;
  }
  if (stroke) paint(cell);
  else if (pan) {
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

// Sends the cells drawn since the last call, in one request.
async function sendEdits() {
  if (view.edits.length === 0) return;
  const cells = view.edits;
  view.edits = [];
  await api('/api/cells', { cells });
}

// ---- the loop ----

let fpsWindow = { start: performance.now(), frames: 0 };

function tick() {
  requestAnimationFrame(tick);
  const now = performance.now();
  if (now - fpsWindow.start >= 1000) {
    view.fps = (view.frames - fpsWindow.frames) * 1000 / (now - fpsWindow.start);
    $('framesPerSecond').textContent = view.state && view.state.running ? view.fps.toFixed(0) : '–';
    fpsWindow = { start: now, frames: view.frames };
  }
  if (view.redraw) { view.redraw = false; draw(); }
  // The graph a few times a second is smooth enough, and costs far less than every frame.
  if (view.graphDirty && now - view.graphDrawn >= 200) { view.graphDirty = false; view.graphDrawn = now; drawGraph(); }
  pump();
}

// Asks for the next frame as soon as the last one is in, not at the next
// animation frame: a running engine's frames then follow each other closely.
function pump() {
  const running = view.state && view.state.running;
  if (view.inFlight > 0) return;
  if (!running && !view.dirty && view.edits.length === 0) return;
  // A change of view or an edit wants a frame now; a running engine, its next generation.
  const force = view.dirty || view.edits.length > 0;
  view.inFlight++;
  view.dirty = false;
  sendEdits()
    .then(() => fetchFrame(force))
    .catch((e) => { showMessage(e.message); view.failed = performance.now(); })
    .finally(() => {
      view.inFlight--;
      // After a failure, wait for the next animation frame rather than retrying at once.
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
  return { generationsPerFrame: Math.max(1, Math.floor(Number($('gensPerFrame').value)) || 1), framesPerSecond: Number($('fps').value) };
}

// -/+ walk one ladder: slower frame rates at one generation per frame, then doubling generations per frame.
const FPS_LADDER = [1, 5, 10, 30];
function changeSpeed(direction) {
  let { generationsPerFrame: g, framesPerSecond: f } = speedSettings();
  if (f === 0) f = 60;
  if (direction > 0) {
    if (g === 1 && f < 30) f = FPS_LADDER.find((v) => v > f) || 30;
    else g *= 2;
  } else if (g > 1) {
    g = Math.max(1, Math.floor(g / 2));
  } else {
    f = [...FPS_LADDER].reverse().find((v) => v < f) || 1;
  }
  return act(() => api('/api/run', { generationsPerFrame: g, framesPerSecond: f }));
}

const run = (running) => act(() => api('/api/run', { running, ...speedSettings() }));
const toggleRun = () => run(!(view.state && view.state.running));
const step = (n) => act(() => stepBy(n));

async function stepBy(n) {
  if (view.state && view.state.running) await api('/api/run', { running: false });
  await sendEdits();
  let left = n;
  while (left > 0) {  // the server runs at most a quarter of a second per request
    const data = await api('/api/step', { generations: left });
    if (data.done === 0) break;
    left -= data.done;
  }
}

function stepCount() { return Math.max(1, Math.floor(Number($('stepCount').value)) || 1); }

async function openFile(file) {
  if (!file) return;
  if (file.size > 4 << 20) throw new Error(`${file.name} is larger than the limit of 4 MiB`);
  const text = await file.text();
  await api('/api/pattern', text, 'text/plain');
  view.population = [];
  fit();
  showMessage(`opened ${file.name}`, 'info');
}

async function save() {
  const res = await fetch('/api/pattern');
  if (!res.ok) throw new Error((await res.json().catch(() => ({}))).error || `HTTP ${res.status}`);
  const blob = await res.blob();
  const name = (res.headers.get('Content-Disposition') || '').match(/filename="([^"]+)"/);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name ? name[1] : 'grove.rle';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

async function identify() {
  $('identity').textContent = 'running…';
  try {
    const r = await api('/api/identify', { generations: 100000, seconds: 10 });
    $('identity').textContent = r.text;
  } catch (e) {
    $('identity').textContent = '';
    throw e;
  }
}

function bind() {
  $('run').onclick = toggleRun;
  $('step').onclick = () => step(1);
  $('stepN').onclick = () => step(stepCount());
  $('back').onclick = () => act(() => api('/api/back'));
  $('reset').onclick = () => act(async () => { await api('/api/reset'); view.population = []; });
  $('slower').onclick = () => changeSpeed(-1);
  $('faster').onclick = () => changeSpeed(1);
  $('gensPerFrame').onchange = () => act(() => api('/api/run', speedSettings()));
  $('fps').onchange = () => act(() => api('/api/run', speedSettings()));
  $('rule').onchange = () => act(async () => {
    try {
      await api('/api/rule', { name: $('rule').value });
      showMessage(`rule ${$('rule').value}`, 'info');
    } finally {
      if (view.state) $('rule').value = view.state.rule;
    }
  });
  $('edge').onchange = () => act(async () => {
    try {
      await api('/api/edge', { edge: $('edge').value });
      fit();
    } finally {
      if (view.state) $('edge').value = view.state.edge;
    }
  });
  $('soup').onclick = () => act(async () => {
    const seed = Math.floor(Number($('soupSeed').value));
    await api('/api/soup', { density: Number($('soupDensity').value), states: $('soupStates').value, seed: Number.isFinite(seed) && seed >= 0 ? seed : 1 });
    view.population = [];
  });
  $('open').onclick = () => $('file').click();
  $('file').onchange = () => act(async () => { try { await openFile($('file').files[0]); } finally { $('file').value = ''; } });
  $('save').onclick = () => act(save);
  $('identify').onclick = () => act(identify);
  $('fit').onclick = fit;
  $('zoomIn').onclick = () => setZoom(view.camera.zoom + 1);
  $('zoomOut').onclick = () => setZoom(view.camera.zoom - 1);
  $('gridLines').onchange = changed;
  $('follow').onchange = () => { if ($('follow').checked) fit(); };
  $('drawState').onchange = () => chooseState($('drawState').value);
  for (const el of document.querySelectorAll('.tool')) el.onclick = () => setTool(el.dataset.tool);

  const stage = $('stage');
  stage.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').hidden = false; });
  stage.addEventListener('dragleave', () => { $('drop').hidden = true; });
  stage.addEventListener('drop', (e) => {
    e.preventDefault();
    $('drop').hidden = true;
    act(() => openFile(e.dataTransfer.files[0]));
  });

  document.addEventListener('keydown', (e) => {
    const target = e.target;
    const typing = target instanceof HTMLInputElement && target.type !== 'checkbox' || target instanceof HTMLSelectElement;
    if (typing || e.ctrlKey || e.metaKey || e.altKey) return;
    const keys = {
      Enter: toggleRun,
      ' ': () => step(1),
      Tab: () => step(stepCount()),
      r: () => act(async () => { await api('/api/reset'); view.population = []; }),
      f: fit,
      b: () => act(() => api('/api/back')),
      '[': () => setZoom(view.camera.zoom - 1),
      ']': () => setZoom(view.camera.zoom + 1),
      '-': () => changeSpeed(-1),
      '+': () => changeSpeed(1),
      '=': () => changeSpeed(1),
    };
    const fn = keys[e.key.length === 1 ? e.key.toLowerCase() : e.key];
    if (!fn) return;
    e.preventDefault();
    if (target instanceof HTMLButtonElement) target.blur();
    fn();
  });
  new ResizeObserver(resize).observe(canvas);
}

async function start() {
  const res = await fetch('/api/info');
  view.info = await res.json();
  view.info.palette.forEach(([r, g, b], i) => {
    view.colours[i] = (255 << 24 | b << 16 | g << 8 | r) >>> 0;
    view.css[i] = `rgb(${r}, ${g}, ${b})`;
  });
  for (const r of view.info.rules) {
    const option = new Option(r.name, r.name);
    option.title = r.description;
    $('rule').append(option);
  }
  for (const e of view.info.edges) $('edge').append(new Option(e, e));
  const state = await (await fetch('/api/state')).json();
  bind();
  resize();
  applyState(state);
  buildPicker();
  chooseState(1);
  setTool('pan');
  if (state.edge === 'plane') $('follow').checked = true;
  fit();
  requestAnimationFrame(tick);
}

start().catch((e) => showMessage(`cannot start: ${e.message}`));
