// Messages: short toasts, a view's message line, and the guard that shows a
// loader's failure there.
import { $, h, clear } from '../core/dom.js';

export function toast(text, kind = 'ok') {
  const el = h('div', { class: `toast ${kind}`, role: kind === 'error' ? 'alert' : 'status' }, text);
  const host = $('#toasts');
  host.append(el);
  while (host.children.length > 3) host.firstElementChild.remove();
  setTimeout(() => el.classList.add('leaving'), kind === 'error' ? 6000 : 3000);
  setTimeout(() => el.remove(), kind === 'error' ? 6400 : 3400);
}

export function showMsg(el, text, kind = 'error') {
  if (!el) return;
  clear(el);
  el.className = `msg ${text ? kind : ''}`;
  if (text) el.append(text);
}

export function reportError(el, err) {
  const text = err instanceof Error ? err.message : String(err);
  if (el) showMsg(el, text);
  else toast(text, 'error');
}

// A view's loader: its message line is cleared first and shows the failure.
export function guarded(msgSel, body) {
  return async (...args) => {
    const msg = $(msgSel);
    showMsg(msg, '');
    try {
      await body(...args);
    } catch (err) {
      reportError(msg, err);
    }
  };
}
