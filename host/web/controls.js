// The controls: which key does what, the speed ladder behind - and +, and
// the buttons and fields wired to the page's actions. The key table and the
// ladder are plain data and functions, tested in node.

const $ = (id) => document.getElementById(id);

// -/+ walk one ladder: slower frame rates at one generation per frame, then doubling generations per frame.
export const FPS_LADDER = [1, 5, 10, 30, 60];

export function nextSpeed({ generationsPerFrame: g, framesPerSecond: f }, direction) {
  if (f === 0) f = 60;
  if (direction > 0) {
    if (g === 1 && f < 60) f = FPS_LADDER.find((v) => v > f) || 60;
    else g *= 2;
  } else if (g > 1) {
    g = Math.max(1, Math.floor(g / 2));
  } else {
    f = [...FPS_LADDER].reverse().find((v) => v < f) || 1;
  }
  return { generationsPerFrame: g, framesPerSecond: f };
}

// A field's whole number, at least least (least itself when it holds none).
export const wholeAtLeast = (value, least) => Math.max(least, Math.floor(Number(value)) || least);

// The help's list: keys (split at spaces into separate keys) and what they do.
export const KEYS = [
  ['Enter', 'run or pause'], ['Space', 'step one generation'], ['N', 'step N generations'], ['B', 'back one generation'],
  ['R', 'reset to the start'], ['G', 'go to generation…'], ['F', 'fit the pattern'], ['[ ]', 'zoom out, in'], ['- +', 'slower, faster'],
  ['P D E S', 'pan, draw, erase, select'], ['Ctrl+A', 'select all'], ['Ctrl+C Ctrl+X Ctrl+V', 'copy, cut, paste'],
  ['Delete', 'clear the selection'], ['< >', 'rotate the selection'], ['X Y', 'flip left-right, top-bottom'],
  ['Ctrl+Z', 'undo'], ['Ctrl+Shift+Z', 'redo'], ['Esc', 'cancel a paste, a selection, this help'], ['?', 'this help'],
];

// The name of the action a key press asks for, or null. Ctrl+V is left to
// the browser, whose paste event brings the clipboard's text.
export function keyAction({ key, ctrlKey, metaKey, shiftKey, altKey }) {
  if (altKey) return null;
  const k = key.length === 1 ? key.toLowerCase() : key;
  if (ctrlKey || metaKey) return { z: shiftKey ? 'redo' : 'undo', y: 'redo', a: 'selectAll', c: 'copy', x: 'cut' }[k] || null;
  return {
    Enter: 'toggleRun', ' ': 'step', n: 'stepN', r: 'reset', g: 'askGeneration', f: 'fit', b: 'back',
    '[': 'zoomOut', ']': 'zoomIn', '-': 'slower', '+': 'faster', '=': 'faster',
    p: 'toolPan', d: 'toolDraw', e: 'toolErase', s: 'toolSelect',
    Delete: 'clearSelection', Backspace: 'clearSelection', '>': 'rotateRight', '<': 'rotateLeft',
    x: 'flipX', y: 'flipY', '?': 'help', Escape: 'escape',
  }[k] || null;
}

export function buildHelp() {
  const list = $('helpKeys');
  for (const [keys, what] of KEYS) {
    const dt = document.createElement('dt');
    for (const k of keys.split(' ')) { const kbd = document.createElement('kbd'); kbd.textContent = k; dt.append(kbd, ' '); }
    const dd = document.createElement('dd');
    dd.textContent = what;
    list.append(dt, dd);
  }
}

export function toggleHelp(show = $('help').hidden) { $('help').hidden = !show; }

// Keys go to the actions unless a field is being typed in.
export function listenToKeys(actions) {
  document.addEventListener('keydown', (e) => {
    const target = e.target;
    const typing = (target instanceof HTMLInputElement && target.type !== 'checkbox') || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement;
    if (typing) return;
    const name = keyAction(e);
    if (!name) return;
    e.preventDefault();
    if (target instanceof HTMLButtonElement) target.blur();
    actions[name]();
  });
}

// The fields that show the server's settings; the one being typed in is left alone.
export function showSettings(s, previous) {
  // A rule typed in joins the menu, so that the menu always shows the rule running.
  const menu = $('rule');
  if (![...menu.options].some((o) => o.value === s.rule)) menu.append(new Option(s.rule, s.rule));
  if (menu.value !== s.rule) menu.value = s.rule;
  if ($('edge').value !== s.edge) $('edge').value = s.edge;
  if (s.extent.width > 0 && (!previous || previous.extent.width !== s.extent.width || previous.extent.height !== s.extent.height)) {
    $('gridWidth').value = s.extent.width;
    $('gridHeight').value = s.extent.height;
  }
  if (document.activeElement !== $('gensPerFrame')) $('gensPerFrame').value = s.generationsPerFrame;
  $('fps').value = String(s.framesPerSecond);
  $('drawState').max = s.stateCount - 1;
}

// A rule's own soup, for New soup.
export function showSoupSettings(soup) {
  $('soupDensity').value = soup.density;
  $('soupStates').value = soup.states;
  $('soupSeed').value = soup.seed;
}

// Buttons with an id of the action they run.
const BUTTONS = {
  run: 'toggleRun', step: 'step', stepN: 'stepN', back: 'back', reset: 'reset', undo: 'undo', redo: 'redo', goto: 'goTo',
  slower: 'slower', faster: 'faster', clear: 'clearAll', save: 'save', link: 'link', identify: 'identify',
  exportPng: 'exportPng', exportGif: 'exportGif', fit: 'fit', zoomIn: 'zoomIn', zoomOut: 'zoomOut',
  selectAll: 'selectAll', copy: 'copy', cut: 'cut', paste: 'paste', clearSelection: 'clearSelection', fill: 'fill',
  rotateLeft: 'rotateLeft', rotateRight: 'rotateRight', flipX: 'flipX', flipY: 'flipY',
  soup: 'soup', resize: 'resizeGrid', newGrid: 'newGrid', open: 'pickFile',
};

export function bindControls(actions) {
  for (const [id, name] of Object.entries(BUTTONS)) $(id).onclick = () => actions[name]();
  $('gotoGeneration').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); actions.goTo(); } });
  $('gensPerFrame').onchange = () => actions.speedChanged();
  $('fps').onchange = () => actions.speedChanged();
  $('rule').onchange = () => actions.ruleChosen($('rule').value);
  $('ruleText').addEventListener('keydown', (e) => {
    const typed = $('ruleText').value.trim();
    if (e.key === 'Enter' && typed) { e.preventDefault(); actions.ruleChosen(typed); }
  });
  $('edge').onchange = () => actions.edgeChosen($('edge').value);
  $('file').onchange = () => actions.openChosen();
  $('gridLines').onchange = () => actions.gridLines();
  $('follow').onchange = () => actions.followChanged($('follow').checked);
  $('drawState').onchange = () => actions.chooseState($('drawState').value);
  for (const el of document.querySelectorAll('.tool')) el.onclick = () => actions.setTool(el.dataset.tool);
  $('helpButton').onclick = () => toggleHelp();
  $('helpClose').onclick = () => toggleHelp(false);
  $('panelToggle').onclick = () => {
    const open = document.body.classList.toggle('panelOpen');
    $('panelToggle').setAttribute('aria-expanded', String(open));
    actions.resize();
  };
  listenToKeys(actions);
}
