// Where the view looks: the cell at the canvas's centre and a zoom, a power
// of two of device pixels per cell. Pure arithmetic, tested in node.

export const MIN_ZOOM = -14;
export const MAX_ZOOM = 6;
const MAX_FRAME_SIDE = 4096;  // the server's limit on a frame's side

export const clampZoom = (zoom) => Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, zoom));
export const pixelsPerCell = (camera) => 2 ** camera.zoom;

// The frame that covers a w x h canvas: cells per frame pixel and its size.
export function wantedView(camera, w, h) {
  const z = pixelsPerCell(camera);
  const s = z >= 1 ? 1 : Math.round(1 / z);
  const left = camera.x - w / (2 * z);
  const top = camera.y - h / (2 * z);
  const x = Math.floor(left / s) * s;
  const y = Math.floor(top / s) * s;
  const width = Math.min(MAX_FRAME_SIDE, Math.ceil((left + w / z - x) / s) + 1);
  const height = Math.min(MAX_FRAME_SIDE, Math.ceil((top + h / z - y) / s) + 1);
  return { x, y, scale: s, width, height };
}

// The cell under a device pixel of the canvas, and a cell's centre in device pixels.
export function cellAt(camera, w, h, px, py) {
  const z = pixelsPerCell(camera);
  return { x: Math.floor(camera.x + (px - w / 2) / z), y: Math.floor(camera.y + (py - h / 2) / z) };
}

export function cellCentre(camera, w, h, x, y) {
  const z = pixelsPerCell(camera);
  return { x: (x + 0.5 - camera.x) * z + w / 2, y: (y + 0.5 - camera.y) * z + h / 2 };
}

// The camera at another zoom, keeping the cell under anchor (if any) where it is.
export function zoomTo(camera, zoom, anchor) {
  zoom = clampZoom(zoom);
  if (!anchor) return { ...camera, zoom };
  const ratio = pixelsPerCell(camera) / 2 ** zoom;
  return { x: anchor.x + (camera.x - anchor.x) * ratio, y: anchor.y + (camera.y - anchor.y) * ratio, zoom };
}

// The camera that shows rect whole with a margin, on a w x h canvas.
export function fitTo(rect, w, h) {
  const z = Math.min((w * 0.9) / rect.width, (h * 0.9) / rect.height);
  return { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2, zoom: clampZoom(Math.floor(Math.log2(z))) };
}

// Whether rect lies wholly inside what the camera shows.
export function shows(camera, w, h, rect) {
  const z = pixelsPerCell(camera);
  const left = camera.x - w / (2 * z);
  const top = camera.y - h / (2 * z);
  return rect.x >= left && rect.y >= top && rect.x + rect.width <= left + w / z && rect.y + rect.height <= top + h / z;
}

export const zoomLabel = (camera) => {
  const z = pixelsPerCell(camera);
  return z >= 1 ? `${z}:1` : `1:${1 / z}`;
};

// What Fit shows: the live cells, else a bounded grid; null when neither.
export function patternRect(state) {
  if (!state) return null;
  if (state.bounds.width > 0) return state.bounds;
  return state.extent.width > 0 ? state.extent : null;
}

// Following: the rectangle to fit when the live cells leave the view or
// shrink well inside it, else null.
export function followFit(camera, w, h, bounds) {
  if (!bounds || bounds.width <= 0) return null;
  const z = pixelsPerCell(camera);
  const small = bounds.width * z * 4 < w && bounds.height * z * 4 < h && camera.zoom < MAX_ZOOM;
  return !shows(camera, w, h, bounds) || small ? bounds : null;
}
