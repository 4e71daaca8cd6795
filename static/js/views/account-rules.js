// An account's prop-firm rules: their line in the list and their editor.
import { h, fill } from '../core/dom.js';
import { money } from '../core/format.js';
import { api } from '../core/api.js';
import { state } from '../core/store.js';
import { toast, reportError } from '../ui/toast.js';
import { KIND_NAMES, MODE_NAMES } from './desk-names.js';

const desk = { rules: new Map() };

// --- rules in the Accounts view
export async function deskLoadRules() {
  const all = await Promise.all(state.accounts.map((a) => api(`/api/accounts/${encodeURIComponent(a.id)}/rules`)));
  desk.rules = new Map(all.map((r) => [r.account_id, r]));
}

export function deskRulesLine(a) {
  const r = desk.rules.get(a.id);
  if (!r || !r.has_rules) return null;
  const parts = [KIND_NAMES[r.kind] || r.kind];
  if (r.max_drawdown > 0) parts.push(`drawdown ${money(r.max_drawdown)} ${(MODE_NAMES[r.drawdown_mode] || r.drawdown_mode).toLowerCase()}${r.drawdown_lock > 0 && r.drawdown_mode !== 'static' ? ` (locks at ${money(r.drawdown_lock)})` : ''}`);
  if (r.profit_target > 0) parts.push(`target ${money(r.profit_target)}`);
  if (r.consistency_pct > 0) parts.push(`best day ≤ ${r.consistency_pct}%`);
  if (r.min_trading_days > 0) parts.push(`${r.min_trading_days} days${r.min_day_result > 0 ? ` of ${money(r.min_day_result)}+` : ''}`);
  return h('div', { class: 'acc-rules muted small' }, parts.join(' · '));
}

export function deskEditRules(li, a, { reload, cancel }) {
  const r = desk.rules.get(a.id) || {};
  const msg = h('div', { class: 'msg', role: 'alert' });
  const num = (name, label, value, hint) => h('label', null, `${label} `,
    h('input', { name, type: 'number', step: 'any', min: '0', value: value ?? 0, inputmode: 'decimal' }), hint ? h('span', { class: 'hint' }, hint) : null);
  const choice = (name, label, names, value) => {
    const sel = h('select', { name }, Object.entries(names).map(([v, t]) => h('option', { value: v }, t)));
    sel.value = value;
    return h('label', null, `${label} `, sel);
  };
  const form = h('form', { class: 'form-grid inline rules-form', autocomplete: 'off' },
    h('strong', null, `Rules of ${a.name}`),
    choice('kind', 'Kind', KIND_NAMES, r.kind || 'evaluation'),
    num('profit_target', 'Profit target', r.profit_target, '0 means none'),
    num('max_drawdown', 'Maximum drawdown', r.max_drawdown, '0 means none'),
    choice('drawdown_mode', 'Drawdown', MODE_NAMES, r.drawdown_mode || 'end_of_day'),
    num('drawdown_lock', 'Trailing stops at balance', r.drawdown_lock, '0 means it never stops'),
    num('daily_loss_limit', 'Daily loss limit', a.daily_loss_limit, '0 means no limit'),
    num('consistency_pct', 'Best day at most (% of profit)', r.consistency_pct, '0 means no rule'),
    h('label', null, 'Minimum trading days ', h('input', { name: 'min_trading_days', type: 'number', step: '1', min: '0', value: r.min_trading_days ?? 0, inputmode: 'numeric' })),
    num('min_day_result', 'A day counts from a result of', r.min_day_result, '0 counts every traded day'),
    msg,
    h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'ghost', onclick: () => cancel() }, 'Cancel'),
      r.has_rules ? h('button', { type: 'button', class: 'ghost danger-text', onclick: async () => {
        try {
          await api(`/api/accounts/${encodeURIComponent(a.id)}/rules`, { method: 'DELETE' });
          await reload();
          toast('Rules removed');
        } catch (err) { reportError(msg, err); }
      } }, 'Remove rules') : null,
      h('button', { type: 'submit' }, 'Save rules')));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = {};
    // An emptied number field means the rule is off, as 0 does.
    for (const el of form.elements) if (el.name) body[el.name] = el.type === 'number' && el.value.trim() === '' ? 0 : el.value;
    try {
      await api(`/api/accounts/${encodeURIComponent(a.id)}/rules`, { method: 'PUT', json: body });
      await reload();
      toast('Rules saved');
    } catch (err) { reportError(msg, err); }
  });
  li.draggable = false;
  fill(li, form);
  form.profit_target.focus();
}
