import { $ } from '../core/dom.js';
import { state, activeAccount } from '../core/store.js';

// Which accounts a view covers, in the view itself. Views whose routes
// serve the active account only say so while "All accounts" is on.
export function renderScopeNote(sel, perAccount) {
  const el = $(sel);
  if (!el) return;
  const a = activeAccount();
  let text = '';
  if (perAccount) {
    text = state.allAccounts
      ? `“All accounts” does not apply here: this view shows the active account${a ? `, ${a.name},` : ''} only.`
      : el.dataset.always || '';
  } else if (state.allAccounts) {
    text = 'All accounts: these figures cover every account.';
  }
  el.textContent = text;
  el.hidden = !text;
  el.classList.toggle('warn', Boolean(perAccount && state.allAccounts));
}
