// The side panels: counters, the legend of states, the population graph,
// notes, messages and the progress bar. What they show is worked out by
// plain functions (tested in node); the rest only puts it in the page.

const LEGEND_ROWS = 16;
export const GRAPH_POINTS = 1500;

const $ = (id) => document.getElementById(id);

export function formatRate(r) {
  if (!(r > 0)) return '–';
  const units = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k']];
  for (const [size, unit] of units) if (r >= size) return `${(r / size).toFixed(1)} ${unit}`;
  return r.toFixed(0);
}

// Counts come with some states only (a frame asks for them now and then).
// A state without them keeps those of the same version; another version's
// would be wrong. redraw says whether the legend needs drawing again.
export function legendCounts(state, previous) {
  let counts = state.counts;
  if (counts === undefined && previous && previous.counts && previous.version === state.version) counts = previous.counts;
  return { counts, redraw: counts !== undefined && (!previous || previous.counts !== counts) };
}

// The legend's rows, most cells first, and how many states did not fit.
export function legendRows(counts, nameOf, most = LEGEND_ROWS) {
  const sorted = [...counts].sort((a, b) => b[1] - a[1]);
  return {
    rows: sorted.slice(0, most).map(([state, count]) => ({ state, count, name: nameOf(state) })),
    more: Math.max(0, sorted.length - most),
  };
}

// A state as the rule's manifest names it, if it does.
export function stateLabel(rule, state) {
  const look = rule && rule.states && rule.states[state];
  return look && look.name ? `${state} ${look.name}` : `state ${state}`;
}

// The graph's points ([generation, population]) with one more: a step back
// forgets the generations after it, the same generation again replaces.
export function recordPopulation(points, generation, population, most = GRAPH_POINTS) {
  while (points.length && points[points.length - 1][0] > generation) points.pop();
  if (points.length && points[points.length - 1][0] === generation) points[points.length - 1][1] = population;
  else points.push([generation, population]);
  if (points.length > most) points.splice(0, points.length - most);
}

export function drawLegend(counts, css, nameOf, choose) {
  const legend = $('legend');
  legend.replaceChildren();
  const { rows, more } = legendRows(counts, nameOf);
  for (const { state, count, name: label } of rows) {
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = css[state];
    swatch.title = `draw with state ${state}`;
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = label;
    const n = document.createElement('span');
    n.className = 'count';
    n.textContent = count.toLocaleString('en');
    for (const el of [swatch, name]) el.addEventListener('click', () => choose(state));
    legend.append(swatch, name, n);
  }
  if (more > 0) {
    const rest = document.createElement('span');
    rest.className = 'muted';
    rest.style.gridColumn = '1 / 4';
    rest.textContent = `and ${more} more states`;
    legend.append(rest);
  }
  if (rows.length === 0) legend.textContent = 'no live cells';
}

export function drawGraph(graph, points) {
  const g = graph.getContext('2d');
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(graph.clientWidth * dpr);
  const h = Math.round(graph.clientHeight * dpr);
  if (w === 0 || h === 0) return;
  if (graph.width !== w || graph.height !== h) { graph.width = w; graph.height = h; }
  g.clearRect(0, 0, w, h);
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

// The counters and buttons that follow the server's state.
export function showCounters(s) {
  $('generation').textContent = s.generation.toLocaleString('en');
  $('population').textContent = s.population.toLocaleString('en');
  $('cellsPerSecond').textContent = s.running || s.cellsPerSecond > 0 ? formatRate(s.cellsPerSecond) : '–';
  $('run').textContent = s.running ? 'Pause' : 'Run';
  $('back').disabled = s.generation <= s.startGeneration;
  $('undo').disabled = s.undo === 0;
  $('redo').disabled = s.redo === 0;
  const b = s.bounds;
  $('box').textContent = b.width > 0 ? `${b.width.toLocaleString('en')} × ${b.height.toLocaleString('en')} at (${b.x}, ${b.y})` : 'empty';
}

// The offline banner and the counters that mean nothing without a server.
export function showOffline(text) {
  $('offline').hidden = text === null;
  if (text === null) return;
  $('offline').textContent = text;
  $('run').textContent = 'Run';
  $('cellsPerSecond').textContent = '–';
  $('framesPerSecond').textContent = '–';
}

export function showMessage(text, kind = 'error') {
  const box = $('message');
  box.textContent = text;
  box.className = kind === 'error' ? '' : 'info';
  box.hidden = false;
  clearTimeout(showMessage.timer);
  showMessage.timer = setTimeout(() => { box.hidden = true; }, kind === 'error' ? 8000 : 4000);
}

// fraction null: no measure of how far; cancel null: no Cancel button.
export function busyShow(text, fraction, cancel) {
  $('progress').hidden = false;
  $('progressText').textContent = text;
  const bar = $('progressBar');
  if (fraction === null) bar.removeAttribute('value'); else bar.value = Math.max(0, Math.min(1, fraction));
  $('cancel').hidden = !cancel;
  $('cancel').onclick = cancel;
}

export function busyHide() { $('progress').hidden = true; }

export function showDescription(text) {
  $('description').textContent = text || '';
  $('description').title = text || '';
}

export function showNotes(notes) {
  const key = JSON.stringify(notes || {});
  if (showNotes.key === key) return;
  showNotes.key = key;
  const box = $('notes');
  box.replaceChildren();
  if (!notes) return;
  const line = (text, className) => { const p = document.createElement('div'); p.className = className; p.textContent = text; box.append(p); };
  if (notes.name) line(notes.name, 'noteName');
  if (notes.author) line(`by ${notes.author}`, 'muted');
  for (const c of notes.comments || []) line(c, 'muted');
}
