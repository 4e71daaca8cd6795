// The page's shared state, and the events that tell the page it changed.
// Views read `state` and listen with on(type, fn):
//   'accounts'   the account list (and the active account) was read anew
//   'tags'       the journal's tags were read anew
//   'activated'  the user switched the active account (detail: the account)
//   'scope'      "All accounts" was turned on or off
//   'route'      the router showed a view (detail: { name, params })
import { api } from './api.js';

export const state = {
  view: 'log',
  // The query part of the view's hash (#/stats?instrument=MNQ).
  params: new URLSearchParams(),
  accounts: [],
  activeId: null,
  allAccounts: localStorage.getItem('kovra.allAccounts') === '1',
  tags: [],
  cal: { mode: 'month', year: new Date().getFullYear(), month: new Date().getMonth() + 1 },
  statsRange: { from: '', to: '' },
  curvesRange: { from: '', to: '' },
  // The Journal's filter by a report row: { group, key, label } or null.
  journalDrill: null,
};

const events = new EventTarget();

export function emit(type, detail) {
  events.dispatchEvent(new CustomEvent(type, { detail }));
}

export function on(type, fn) {
  events.addEventListener(type, (e) => fn(e.detail));
}

export const allParam = () => (state.allAccounts ? { all_accounts: '1' } : {});
export const accountParam = () => ({ account_id: state.activeId });

export async function loadAccounts() {
  const data = await api('/api/accounts');
  state.accounts = data.accounts || [];
  state.activeId = data.active_id;
  emit('accounts', state.accounts);
  return data;
}

export function activeAccount() {
  return state.accounts.find((a) => a.id === state.activeId) || null;
}

export function accountName(id) {
  const a = state.accounts.find((x) => x.id === id);
  return a ? a.name : '';
}

export async function activate(id) {
  await api(`/api/accounts/${encodeURIComponent(id)}/activate`, { method: 'POST' });
  await loadAccounts();
  await loadTags();
  emit('activated', activeAccount());
}

export async function loadTags() {
  try {
    state.tags = (await api('/api/tags')) || [];
  } catch {
    state.tags = [];
  }
  emit('tags', state.tags);
}

export function setAllAccounts(all) {
  state.allAccounts = all;
  localStorage.setItem('kovra.allAccounts', all ? '1' : '0');
  emit('scope', all);
}
