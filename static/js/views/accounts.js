// Accounts: the list in its order, create, edit, delete, switch, rules.
import { $, $$, h, clear, fill } from '../core/dom.js';
import { money, signed, plain, tone } from '../core/format.js';
import { api } from '../core/api.js';
import { state, loadAccounts, loadTags, activate } from '../core/store.js';
import { toast, showMsg, reportError, guarded } from '../ui/toast.js';
import { confirmAction } from '../ui/confirm.js';
import { deskLoadRules, deskRulesLine, deskEditRules } from './account-rules.js';
import { editFees } from './account-fees.js';

export const load = guarded('#accounts-msg', async () => {
  await loadAccounts();
  await deskLoadRules();
  renderAccountList();
});

function accountBody(a) {
  const msg = $('#accounts-msg');
  const isActive = a.id === state.activeId;
  return [
    h('span', { class: 'handle', 'aria-hidden': 'true', title: 'Drag to reorder' }, '⋮⋮'),
    h('div', { class: 'acc-main' },
      h('div', { class: 'acc-name' }, h('strong', null, a.name), isActive ? h('span', { class: 'badge active' }, 'Active') : null),
      h('div', { class: 'acc-figures muted small' },
        `Start ${money(a.starting_balance)} · Daily limit ${a.daily_loss_limit > 0 ? money(a.daily_loss_limit) : 'none'} · ${plain(a.trade_count)} trade${a.trade_count === 1 ? '' : 's'} · `,
        h('span', { class: tone(a.total_pnl) }, signed(a.total_pnl))),
      deskRulesLine(a)),
    h('div', { class: 'acc-actions' },
      h('button', { type: 'button', class: 'ghost small', 'aria-label': `Move ${a.name} up`, onclick: () => moveAccount(a.id, -1) }, '↑'),
      h('button', { type: 'button', class: 'ghost small', 'aria-label': `Move ${a.name} down`, onclick: () => moveAccount(a.id, 1) }, '↓'),
      isActive ? null : h('button', { type: 'button', class: 'small', onclick: () => activate(a.id).catch((e) => reportError(msg, e)) }, 'Switch to'),
      h('button', { type: 'button', class: 'ghost small', onclick: (e) => editAccount(e.currentTarget.closest('li'), a) }, 'Edit'),
      h('button', { type: 'button', class: 'ghost small', onclick: (e) => deskEditRules(e.currentTarget.closest('li'), a, { reload: load, cancel: renderAccountList }) }, 'Rules'),
      h('button', { type: 'button', class: 'ghost small', onclick: (e) => editFees(e.currentTarget.closest('li'), a, { reload: load, cancel: renderAccountList }) }, 'Fees'),
      h('button', { type: 'button', class: 'ghost small danger-text', onclick: () => deleteAccount(a) }, 'Delete')),
  ];
}

function renderAccountList() {
  const list = clear($('#account-list'));
  for (const a of state.accounts) {
    list.append(h('li', { class: `card account ${a.id === state.activeId ? 'is-active' : ''}`, draggable: true, dataset: { id: a.id } }, accountBody(a)));
  }
}

function editAccount(li, a) {
  const msg = h('div', { class: 'msg', role: 'alert' });
  const form = h('form', { class: 'form-grid inline', autocomplete: 'off' },
    h('label', null, 'Name ', h('input', { name: 'name', value: a.name, required: true, maxlength: '80' })),
    h('label', null, 'Starting balance ', h('input', { name: 'starting_balance', type: 'number', step: 'any', min: '0', value: a.starting_balance })),
    h('label', null, 'Daily loss limit ', h('input', { name: 'daily_loss_limit', type: 'number', step: 'any', min: '0', value: a.daily_loss_limit })),
    // A futures session starts the evening before (CME: 18:00 New York);
    // left empty, the day starts at midnight.
    h('label', { title: 'Where set, a trade after this time counts in the next trading day' }, 'Trading day starts at ',
      h('input', { name: 'day_starts_at', type: 'time', step: '60' })),
    h('label', null, 'in the zone ', h('input', { name: 'day_time_zone', list: 'time-zones', placeholder: 'America/New_York' }),
      h('datalist', { id: 'time-zones' }, (Intl.supportedValuesOf ? Intl.supportedValuesOf('timeZone') : []).map((z) => h('option', { value: z })))),
    msg,
    h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'ghost', onclick: () => renderAccountList() }, 'Cancel'),
      h('button', { type: 'submit' }, 'Save')));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      await api(`/api/accounts/${encodeURIComponent(a.id)}`, { method: 'PUT', json: {
        name: form.name.value, starting_balance: form.starting_balance.value, daily_loss_limit: form.daily_loss_limit.value,
      } });
      const dayPath = `/api/accounts/${encodeURIComponent(a.id)}/trading-day`;
      if (form.day_starts_at.value || form.day_time_zone.value) {
        await api(dayPath, { method: 'PUT', json: { starts_at: form.day_starts_at.value, time_zone: form.day_time_zone.value.trim() } });
      } else if (form.dataset.dayStart) {
        await api(dayPath, { method: 'DELETE' });
      }
      await load();
      toast('Account saved');
    } catch (err) { reportError(msg, err); }
  });
  li.draggable = false;
  fill(li, form);
  form.name.focus();
  api(`/api/accounts/${encodeURIComponent(a.id)}/trading-day`).then((d) => {
    if (!d.trading_day) return;
    form.dataset.dayStart = '1';
    form.day_starts_at.value = d.trading_day.starts_at;
    form.day_time_zone.value = d.trading_day.time_zone;
  }, (err) => reportError(msg, err));
}

async function deleteAccount(a) {
  const msg = $('#accounts-msg');
  const n = a.trade_count || 0;
  const ok = await confirmAction(`Delete account “${a.name}”?`,
    `This deletes the account together with its ${plain(n)} trade${n === 1 ? '' : 's'} and all of their screenshots. This cannot be undone (backups in data/backups keep earlier states).`,
    n ? `Delete account and ${plain(n)} trade${n === 1 ? '' : 's'}` : 'Delete account');
  if (!ok) return;
  try {
    await api(`/api/accounts/${encodeURIComponent(a.id)}`, { method: 'DELETE' });
    await Promise.all([loadTags(), load()]);
    toast('Account deleted');
  } catch (err) { reportError(msg, err); }
}

async function saveOrder(ids) {
  const msg = $('#accounts-msg');
  try {
    await api('/api/accounts/reorder', { method: 'POST', json: { ids } });
    await load();
  } catch (err) {
    reportError(msg, err);
    await load();
  }
}

function moveAccount(id, delta) {
  const ids = state.accounts.map((a) => a.id);
  const i = ids.indexOf(id);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= ids.length) return;
  [ids[i], ids[j]] = [ids[j], ids[i]];
  saveOrder(ids).then(() => {
    const btn = $(`#account-list li[data-id="${CSS.escape(id)}"] [aria-label$="${delta < 0 ? 'up' : 'down'}"]`);
    if (btn) btn.focus();
  });
}

export function mount() {
  const list = $('#account-list');
  let dragged = null;
  list.addEventListener('dragstart', (e) => {
    dragged = e.target.closest('li');
    if (!dragged) return;
    dragged.classList.add('dragging');
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', dragged.dataset.id);
  });
  list.addEventListener('dragover', (e) => {
    if (!dragged) return;
    e.preventDefault();
    const over = e.target.closest('li');
    if (!over || over === dragged) return;
    const r = over.getBoundingClientRect();
    list.insertBefore(dragged, e.clientY > r.top + r.height / 2 ? over.nextSibling : over);
  });
  list.addEventListener('drop', (e) => e.preventDefault());
  list.addEventListener('dragend', () => {
    if (!dragged) return;
    dragged.classList.remove('dragging');
    dragged = null;
    const ids = $$('li', list).map((li) => li.dataset.id);
    if (ids.join() !== state.accounts.map((a) => a.id).join()) saveOrder(ids);
  });

  const form = $('#account-create');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const msg = $('#accounts-msg');
    showMsg(msg, '');
    try {
      await api('/api/accounts', { method: 'POST', json: {
        name: form.name.value, starting_balance: form.starting_balance.value || 0, daily_loss_limit: form.daily_loss_limit.value || 0,
      } });
      form.name.value = '';
      await load();
      toast('Account created');
    } catch (err) { reportError(msg, err); }
  });
}
