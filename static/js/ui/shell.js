// The top bar's account switch and "All accounts", and what every dialog does.
import { $, $$, h, clear } from '../core/dom.js';
import { state, on, activate, setAllAccounts } from '../core/store.js';
import { refresh } from '../core/router.js';
import { toast } from './toast.js';

function renderAccountSelect() {
  const sel = $('#account-select');
  clear(sel);
  for (const a of state.accounts) sel.append(h('option', { value: a.id, selected: a.id === state.activeId }, a.name));
}

export function setupShell() {
  on('accounts', renderAccountSelect);
  on('activated', (a) => toast(`Active account: ${a ? a.name : ''}`));
  $('#account-select').addEventListener('change', (e) => activate(e.target.value).catch((err) => toast(err.message, 'error')));
  const all = $('#all-accounts');
  all.checked = state.allAccounts;
  all.addEventListener('change', () => setAllAccounts(all.checked));
  for (const btn of $$('[data-close]')) btn.addEventListener('click', () => btn.closest('dialog').close());
  // A click on the backdrop of a modal dialog closes it.
  for (const dlg of $$('dialog')) {
    dlg.addEventListener('click', (e) => { if (e.target === dlg) dlg.close(); });
  }
  // Charts take their colours from the scheme; the views with charts redraw.
  const redraw = window.matchMedia('(prefers-color-scheme: dark)');
  redraw.addEventListener?.('change', () => { if (['stats', 'curves', 'score'].includes(state.view)) refresh(); });
}
