// Screenshots for the trade form, and the paste that reaches the open form.
import { $ } from '../core/dom.js';
import { isoDate, pad2 } from '../core/format.js';
import { state } from '../core/store.js';

const IMAGE_EXT = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp'];
const MIME_EXT = { 'image/png': '.png', 'image/jpeg': '.jpg', 'image/gif': '.gif', 'image/webp': '.webp', 'image/bmp': '.bmp' };

// Screenshots arrive from a picker, a drop or the clipboard. A pasted image
// often has no usable name; it gets one with the extension of its type, as
// the server keeps only files whose names end in an image extension.
export function normaliseImage(file) {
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
