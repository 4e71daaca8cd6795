// The keyboard-help overlay: "?" anywhere outside a text field lists the
// page's shortcuts, the views' from the router's table.
import { $, h } from '../core/dom.js';

const FIXED = [
  ['?', 'This list of shortcuts'],
  ['Ctrl+Enter', 'Save the trade form'],
  ['Ctrl+V', 'Paste a screenshot into the open trade form'],
  ['← / →', 'Previous / next screenshot in the viewer'],
  ['0 / 1', 'Fit the screenshot / show it at its own size'],
  ['+ / −', 'Zoom the screenshot in / out'],
  ['Esc', 'Close a dialog'],
];

function typing(el) {
  return Boolean(el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName)));
}

function dialog(routes) {
  let dlg = $('#shortcuts-dialog');
  if (dlg) return dlg;
  const row = (keys, what) => h('tr', null, h('th', { scope: 'row' }, h('kbd', null, keys)), h('td', null, what));
  dlg = h('dialog', { id: 'shortcuts-dialog', 'aria-labelledby': 'shortcuts-title' },
    h('div', { class: 'dialog-head' }, h('h2', { id: 'shortcuts-title' }, 'Keyboard shortcuts'),
      h('button', { type: 'button', class: 'ghost close', 'aria-label': 'Close', onclick: () => dlg.close() }, '✕')),
    h('table', { class: 'shortcuts' },
      h('tbody', null,
        routes.filter((r) => r.shortcut).map((r) => row(`Alt+${r.shortcut}`, r.tip || r.title)),
        FIXED.map(([keys, what]) => row(keys, what)))));
  dlg.addEventListener('click', (e) => { if (e.target === dlg) dlg.close(); });
  document.body.append(dlg);
  return dlg;
}

export function setupShortcutsHelp(routes) {
  document.addEventListener('keydown', (e) => {
    if (e.key !== '?' || e.ctrlKey || e.altKey || e.metaKey || typing(e.target)) return;
    if (document.querySelector('dialog[open]')) return;
    e.preventDefault();
    const dlg = dialog(routes);
    dlg.showModal();
  });
}
