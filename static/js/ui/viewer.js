// The screenshot viewer: one image at a time, fitted, zoomed or dragged.
import { $ } from '../core/dom.js';

const viewer = { images: [], index: 0, scale: 1, x: 0, y: 0, fit: true, drag: null };
const ZOOM_STEP = 1.25;
const ZOOM_MAX = 8;

// The image lies at (x, y) in its pane, drawn at `scale`; "fit" keeps the
// whole image in view (never above its own size), wheel zoom keeps the
// point under the pointer where it is, and dragging moves the image.
function placeViewerImage() {
  const img = $('#viewer-img');
  img.style.transform = `translate(${viewer.x}px, ${viewer.y}px) scale(${viewer.scale})`;
  $('#viewer-scale').textContent = `${Math.round(viewer.scale * 100)}%`;
  $('#viewer-fit').setAttribute('aria-pressed', String(viewer.fit));
  $('#viewer-actual').setAttribute('aria-pressed', String(!viewer.fit && Math.abs(viewer.scale - 1) < 1e-9));
  $('#viewer-pane').classList.toggle('zoomed', !viewer.fit);
}

function viewerSizes() {
  const img = $('#viewer-img');
  const pane = $('#viewer-pane');
  return { w: img.naturalWidth || 1, h: img.naturalHeight || 1, W: pane.clientWidth || 1, H: pane.clientHeight || 1 };
}

function fitViewer() {
  const { w, h: ih, W, H } = viewerSizes();
  viewer.scale = Math.min(W / w, H / ih, 1);
  viewer.x = (W - w * viewer.scale) / 2;
  viewer.y = (H - ih * viewer.scale) / 2;
  viewer.fit = true;
  placeViewerImage();
}

function zoomViewer(scale, px, py) {
  const { w, h: ih, W, H } = viewerSizes();
  const least = Math.min(W / w, H / ih, 1) / 2;
  const next = Math.min(ZOOM_MAX, Math.max(least, scale));
  const cx = px ?? W / 2;
  const cy = py ?? H / 2;
  viewer.x = cx - (cx - viewer.x) * (next / viewer.scale);
  viewer.y = cy - (cy - viewer.y) * (next / viewer.scale);
  viewer.scale = next;
  viewer.fit = false;
  placeViewerImage();
}

function actualViewer() {
  const { w, h: ih, W, H } = viewerSizes();
  viewer.scale = 1;
  viewer.x = (W - w) / 2;
  viewer.y = (H - ih) / 2;
  viewer.fit = false;
  placeViewerImage();
}

function viewerKey(key) {
  if (key === '0') fitViewer();
  else if (key === '1') actualViewer();
  else if (key === '+' || key === '=') zoomViewer(viewer.scale * ZOOM_STEP);
  else if (key === '-') zoomViewer(viewer.scale / ZOOM_STEP);
  else return false;
  return true;
}

export function setupViewer() {
  const pane = $('#viewer-pane');
  const img = $('#viewer-img');
  img.addEventListener('load', fitViewer);
  $('#viewer-fit').addEventListener('click', fitViewer);
  $('#viewer-actual').addEventListener('click', actualViewer);
  $('#viewer-zoom-in').addEventListener('click', () => zoomViewer(viewer.scale * ZOOM_STEP));
  $('#viewer-zoom-out').addEventListener('click', () => zoomViewer(viewer.scale / ZOOM_STEP));
  pane.addEventListener('wheel', (e) => {
    e.preventDefault();
    const r = pane.getBoundingClientRect();
    zoomViewer(viewer.scale * (e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP), e.clientX - r.left, e.clientY - r.top);
  }, { passive: false });
  pane.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    viewer.drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
    pane.setPointerCapture?.(e.pointerId);
    pane.classList.add('dragging');
  });
  pane.addEventListener('pointermove', (e) => {
    const d = viewer.drag;
    if (!d || d.id !== e.pointerId) return;
    viewer.x += e.clientX - d.x;
    viewer.y += e.clientY - d.y;
    d.x = e.clientX;
    d.y = e.clientY;
    viewer.fit = false;
    placeViewerImage();
  });
  const stop = () => { viewer.drag = null; pane.classList.remove('dragging'); };
  pane.addEventListener('pointerup', stop);
  pane.addEventListener('pointercancel', stop);
    window.addEventListener('resize', () => { if ($('#viewer').open && viewer.fit) fitViewer(); });
  $('#viewer-prev').addEventListener('click', () => stepViewer(-1));
  $('#viewer-next').addEventListener('click', () => stepViewer(1));
  document.addEventListener('keydown', onViewerKey);
}

export function openViewer(images, index) {
  viewer.images = images;
  viewer.index = index;
  showViewerImage();
  const dlg = $('#viewer');
  if (!dlg.open) dlg.showModal();
  if ($('#viewer-img').complete) fitViewer();
}

function showViewerImage() {
  const im = viewer.images[viewer.index];
  if (!im) return;
  const img = $('#viewer-img');
  img.src = `/api/images/${encodeURIComponent(im.id)}/full`;
  img.alt = im.filename || 'screenshot';
  $('#viewer-caption').textContent = im.filename || '';
  $('#viewer-count').textContent = `${viewer.index + 1} / ${viewer.images.length}`;
  const many = viewer.images.length > 1;
  $('#viewer-prev').hidden = !many;
  $('#viewer-next').hidden = !many;
}

function stepViewer(delta) {
  const n = viewer.images.length;
  if (n < 2) return;
  viewer.index = (viewer.index + delta + n) % n;
  showViewerImage();
  if ($('#viewer-img').complete) fitViewer();
}

// Arrows step through the images, 0, 1, + and - zoom, while the viewer is open.
function onViewerKey(e) {
  const v = $('#viewer');
  if (v.open && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) { e.preventDefault(); stepViewer(e.key === 'ArrowLeft' ? -1 : 1); }
  if (v.open && !e.altKey && !e.ctrlKey && !e.metaKey && viewerKey(e.key)) e.preventDefault();
}
