// The calendar's days marked with broken rules and journal entries, and the
// day's journal entry under its trades.
import { $, $$, h, fill } from '../core/dom.js';
import { isoDate } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state, accountParam } from '../core/store.js';
import { dayEditor } from '../ui/day-entry.js';
import { RULE_NAMES } from './desk-names.js';

// Beside the trades of the day shown under the calendar.
export async function deskShowDayEntry(iso) {
  const box = $('#cal-day');
  let host = $('#cal-day-entry');
  if (!host) {
    host = h('div', { id: 'cal-day-entry', class: 'day-entry' });
    box.append(host);
    box.classList.add('with-entry');
  }
  try {
    const entry = await api(`/api/days/${encodeURIComponent(iso)}${query(accountParam())}`);
    fill(host, h('h3', null, 'Journal'), dayEditor(iso, entry, () => deskMarkCalendar()));
  } catch (err) {
    fill(host, h('div', { class: 'msg error' }, err.message));
  }
}

// Marks the calendar's days: a rule broken (the daily loss limit included)
// and a journal entry.
export async function deskMarkCalendar() {
  const c = state.cal;
  let from = `${c.year}-01-01`;
  let to = `${c.year}-12-31`;
  if (c.mode === 'month') {
    const first = new Date(c.year, c.month - 1, 1);
    from = isoDate(new Date(c.year, c.month - 1, 1 - first.getDay()));
    to = isoDate(new Date(c.year, c.month - 1, 1 - first.getDay() + 41));
  }
  const [d, days] = await Promise.all([api('/api/desk'), api(`/api/days${query({ from, to })}`)]);
  const broken = new Map((d.broken_days || []).map((b) => [b.date, b.rules]));
  const entries = new Set(days.map((x) => x.date));
  for (const cell of $$('#cal-body [data-date]')) {
    const iso = cell.dataset.date;
    const rules = broken.get(iso);
    const has = entries.has(iso);
    cell.classList.toggle('rule-broken', Boolean(rules));
    cell.classList.toggle('has-entry', has);
    for (const old of $$('.dmarks', cell)) old.remove();
    if (!cell.dataset.label) cell.dataset.label = cell.getAttribute('aria-label') || iso;
    const parts = [cell.dataset.label];
    if (rules) parts.push(`rule broken: ${rules.map((x) => RULE_NAMES[x] || x).join(', ')}`);
    if (has) parts.push('journal entry');
    cell.setAttribute('aria-label', parts.join(' · '));
    if (!rules && !has) continue;
    cell.append(h('span', { class: 'dmarks', 'aria-hidden': 'true' },
      rules ? h('span', { class: 'dmark broken', title: rules.map((x) => RULE_NAMES[x] || x).join(', ') }, '!') : null,
      has ? h('span', { class: 'dmark entry', title: 'Journal entry' }, '✎') : null));
  }
}
