// Screenshots for the trade form, and the paste that reaches the open form.
import { $, h, clear } from '../core/dom.js';
import { showMsg } from '../ui/toast.js';
import { isoDate, pad2 } from '../core/format.js';
import { state } from '../core/store.js';

const IMAGE_EXT = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp'];
const MIME_EXT = { 'image/png': '.png', 'image/jpeg': '.jpg', 'image/gif': '.gif', 'image/webp': '.webp', 'image/bmp': '.bmp' };

// Screenshots arrive from a picker, a drop or the clipboard. A pasted image
// often has no usable name; it gets one with the extension of its type, as
// the server keeps only files whose names end in an image extension.
function normaliseImage(file) {
  const name = file.name || '';
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot).toLowerCase() : '';
  if (IMAGE_EXT.includes(ext)) return file;
  const byType = MIME_EXT[file.type];
  if (!byType) return null;
  const d = new Date();
  const stamp = `${isoDate(d)}_${pad2(d.getHours())}${pad2(d.getMinutes())}${pad2(d.getSeconds())}`;
  return new File([file], `screenshot_${stamp}${byType}`, { type: file.type });
}

// The screenshots to send with a trade form: a drop zone with its file
// picker, the previews of the files taken, and what is refused said in `msg`.
export function screenshotPicker(id, msg) {
  const pending = []; // {file, url}
  const fileIn = h('input', { type: 'file', accept: 'image/*', multiple: true, class: 'sr-only', id });
  const previews = h('div', { class: 'previews' });
  const drop = h('div', { class: 'drop', tabindex: '0', role: 'button', 'aria-label': 'Add screenshots: choose files, drop them here or paste from the clipboard' },
    h('span', null, 'Drop, paste (Ctrl+V) or '),
    h('label', { class: 'link', htmlFor: fileIn.id }, 'choose screenshots'),
    fileIn);

  function addFiles(files) {
    let refused = 0;
    for (const f of files) {
      const file = normaliseImage(f);
      if (!file) { refused++; continue; }
      pending.push({ file, url: URL.createObjectURL(file) });
    }
    renderPreviews();
    if (refused) showMsg(msg, `${refused} file${refused > 1 ? 's are' : ' is'} not an image and ${refused > 1 ? 'were' : 'was'} left out.`);
  }

  function renderPreviews() {
    clear(previews);
    pending.forEach((p, i) => {
      previews.append(h('figure', { class: 'preview' },
        h('img', { src: p.url, alt: `Screenshot ${p.file.name}`, decoding: 'async' }),
        h('figcaption', null, p.file.name),
        h('button', { type: 'button', class: 'remove', 'aria-label': `Remove ${p.file.name}`, onclick: () => {
          URL.revokeObjectURL(p.url);
          pending.splice(i, 1);
          renderPreviews();
        } }, '✕')));
    });
  }

  function clearFiles() {
    for (const p of pending) URL.revokeObjectURL(p.url);
    pending.length = 0;
    renderPreviews();
  }

  // Files may be dropped anywhere on the form; the drop zone lies inside it.
  function acceptDropsOn(form) {
    form.addEventListener('dragover', (e) => { if (e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files')) { e.preventDefault(); drop.classList.add('over'); } });
    form.addEventListener('dragleave', (e) => { if (!form.contains(e.relatedTarget)) drop.classList.remove('over'); });
    form.addEventListener('drop', (e) => {
      if (!e.dataTransfer || !e.dataTransfer.files.length) return;
      e.preventDefault();
      drop.classList.remove('over');
      addFiles(Array.from(e.dataTransfer.files));
    });
  }

  fileIn.addEventListener('change', () => { addFiles(Array.from(fileIn.files)); fileIn.value = ''; });
  drop.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); fileIn.click(); } });
  return { drop, previews, pending, addFiles, clear: clearFiles, acceptDropsOn };
}

// The open trade form (the edit dialog when it is open, else the log form)
// receives pasted screenshots.
export function listenForPastedImages() {
  document.addEventListener('paste', (e) => {
    const dlg = $('#trade-dialog');
    const form = dlg.open ? $('form.trade-form', dlg) : state.view === 'log' ? $('#log-form-host form.trade-form') : null;
    if (!form || !e.clipboardData) return;
    const files = Array.from(e.clipboardData.files || []);
    if (!files.length) {
      for (const item of Array.from(e.clipboardData.items || [])) {
        if (item.kind === 'file') { const f = item.getAsFile(); if (f) files.push(f); }
      }
    }
    if (!files.length) return;
    e.preventDefault();
    form.kovra.addFiles(files);
  });
}
