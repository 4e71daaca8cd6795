// Calendar: a month or a year of trading days, and the trades of a day.
import { $, h, fill } from '../core/dom.js';
import { LOCALE, isoDate, today, parseIso, pad2, isNum, plain, signed, tone } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state, activeAccount } from '../core/store.js';
import { guarded } from '../ui/toast.js';
import { kpi } from '../ui/kpi.js';
import { renderScopeNote } from '../ui/scope-note.js';
import { renderMiniList } from '../ui/mini-list.js';
import { deskMarkCalendar, deskShowDayEntry } from './calendar-marks.js';
import { filterParams } from '../ui/filter-bar.js';

const MONTHS = Array.from({ length: 12 }, (_, i) => new Date(2000, i, 1).toLocaleString(LOCALE, { month: 'long' }));
const WEEKDAYS = Array.from({ length: 7 }, (_, i) => new Date(2000, 0, 2 + i).toLocaleString(LOCALE, { weekday: 'short' }));

function heat(v, max) {
  if (!isNum(v) || v === 0 || !max) return null;
  const a = 0.14 + 0.44 * Math.min(1, Math.abs(v) / max);
  return `--heat:${a.toFixed(2)}`;
}

export const load = guarded('#cal-msg', async () => {
  const c = state.cal;
  renderScopeNote('#cal-scope', true);
  // The day panel belongs to the month on show.
  const shown = `${c.mode} ${c.year} ${c.month}`;
  if (calShown !== shown) $('#cal-day').hidden = true;
  calShown = shown;
  $('#cal-mode-month').setAttribute('aria-pressed', String(c.mode === 'month'));
  $('#cal-mode-year').setAttribute('aria-pressed', String(c.mode === 'year'));
  $('#cal-title').textContent = c.mode === 'month' ? `${MONTHS[c.month - 1]} ${c.year}` : String(c.year);
  const rows = await api(`/api/calendar${query({ ...(c.mode === 'month' ? { year: c.year, month: c.month } : { year: c.year }), ...filterParams() })}`);
  const byDate = new Map(rows.map((r) => [r.date, r]));
  if (c.mode === 'month') renderMonth(byDate);
  else renderYear(byDate);
  await deskMarkCalendar();
});

let calShown = '';

// A day whose loss reached the active account's daily loss limit (a limit
// of 0 or less means none).
function overLimit(r) {
  const a = activeAccount();
  const limit = a ? Number(a.daily_loss_limit) : 0;
  return Boolean(r) && limit > 0 && isNum(r.daily_pnl) && -r.daily_pnl >= limit;
}

function summary(rows) {
  const total = rows.reduce((s, r) => s + (r.daily_pnl || 0), 0);
  const trades = rows.reduce((s, r) => s + (r.trade_count || 0), 0);
  const green = rows.filter((r) => r.daily_pnl > 0).length;
  const red = rows.filter((r) => r.daily_pnl < 0).length;
  const limitDays = rows.filter(overLimit).length;
  fill($('#cal-summary'),
    kpi('P&L', signed(total), tone(total)), kpi('Trades', plain(trades)),
    kpi('Trading days', plain(rows.length)), kpi('Green / red days', `${plain(green)} / ${plain(red)}`, '', limitDays ? `${plain(limitDays)} at the daily loss limit` : null));
}

function renderMonth(byDate) {
  const { year, month } = state.cal;
  const first = new Date(year, month - 1, 1);
  const start = new Date(year, month - 1, 1 - first.getDay());
  const inMonth = [...byDate.values()].filter((r) => r.date.startsWith(`${year}-${pad2(month)}`));
  summary(inMonth);
  const max = Math.max(0, ...inMonth.map((r) => Math.abs(r.daily_pnl || 0)));
  const grid = h('div', { class: 'month-grid', role: 'grid', 'aria-label': `${MONTHS[month - 1]} ${year}` },
    h('div', { class: 'wk-head', role: 'row' }, WEEKDAYS.map((d) => h('div', { role: 'columnheader' }, d)), h('div', { role: 'columnheader' }, 'Week')));
  for (let w = 0; w < 6; w++) {
    const row = h('div', { class: 'wk', role: 'row' });
    let weekPnl = 0;
    let weekTrades = 0;
    for (let d = 0; d < 7; d++) {
      const day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + w * 7 + d);
      const iso = isoDate(day);
      const r = byDate.get(iso);
      if (r) { weekPnl += r.daily_pnl || 0; weekTrades += r.trade_count || 0; }
      row.append(dayCell(day, iso, r, max, day.getMonth() !== month - 1));
    }
    row.append(h('div', { class: `week-total ${tone(weekTrades ? weekPnl : null)}`, role: 'gridcell' },
      weekTrades ? [h('strong', null, signed(weekPnl)), h('span', { class: 'muted small' }, `${plain(weekTrades)} trade${weekTrades === 1 ? '' : 's'}`)] : ''));
    grid.append(row);
  }
  fill($('#cal-body'), grid);
}

function dayCell(day, iso, r, max, other) {
  const over = overLimit(r);
  const cls = ['day', other ? 'other' : '', r ? tone(r.daily_pnl) : '', iso === today() ? 'today' : '', over ? 'over-limit' : ''].join(' ');
  const label = r ? `${iso}: ${signed(r.daily_pnl)}, ${plain(r.trade_count)} trades${over ? ', daily loss limit reached' : ''}` : iso;
  return h('button', { type: 'button', class: cls, role: 'gridcell', style: r ? heat(r.daily_pnl, max) : null, 'aria-label': label, dataset: { date: iso }, onclick: () => showDay(iso) },
    h('span', { class: 'dnum' }, String(day.getDate()), over ? h('span', { class: 'limit-mark', title: 'Daily loss limit reached' }, 'Loss limit') : null),
    r ? h('span', { class: 'dpnl' }, signed(r.daily_pnl)) : null,
    r ? h('span', { class: 'dcount' }, `${plain(r.trade_count)} trade${r.trade_count === 1 ? '' : 's'} · ${r.wins}W ${r.losses}L`) : null);
}

function renderYear(byDate) {
  const { year } = state.cal;
  const rows = [...byDate.values()];
  summary(rows);
  const max = Math.max(0, ...rows.map((r) => Math.abs(r.daily_pnl || 0)));
  const wrap = h('div', { class: 'year-grid' });
  for (let m = 0; m < 12; m++) {
    const first = new Date(year, m, 1);
    const days = new Date(year, m + 1, 0).getDate();
    const monthRows = rows.filter((r) => r.date.startsWith(`${year}-${pad2(m + 1)}`));
    const total = monthRows.reduce((s, r) => s + (r.daily_pnl || 0), 0);
    const cells = [];
    for (let i = 0; i < first.getDay(); i++) cells.push(h('span', { class: 'mday blank' }));
    for (let d = 1; d <= days; d++) {
      const iso = `${year}-${pad2(m + 1)}-${pad2(d)}`;
      const r = byDate.get(iso);
      const over = overLimit(r);
      const note = over ? ', daily loss limit reached' : '';
      cells.push(h('button', { type: 'button', class: `mday ${r ? tone(r.daily_pnl) : ''}${over ? ' over-limit' : ''}`, style: r ? heat(r.daily_pnl, max) : null, title: r ? `${iso}: ${signed(r.daily_pnl)} (${plain(r.trade_count)})${note}` : iso, 'aria-label': r ? `${iso}: ${signed(r.daily_pnl)}, ${plain(r.trade_count)} trades${note}` : iso, dataset: { date: iso }, onclick: () => showDay(iso) }, String(d)));
    }
    wrap.append(h('div', { class: 'mini-month card' },
      h('button', { type: 'button', class: 'mini-title ghost', onclick: () => { state.cal.mode = 'month'; state.cal.month = m + 1; load(); } },
        h('span', null, MONTHS[m]), monthRows.length ? h('span', { class: tone(total) }, signed(total)) : null),
      h('div', { class: 'mini-days' }, WEEKDAYS.map((d) => h('span', { class: 'mday head' }, d.slice(0, 2))), cells)));
  }
  fill($('#cal-body'), wrap);
}

async function showDay(iso) {
  const box = $('#cal-day');
  box.hidden = false;
  const d = parseIso(iso);
  $('#cal-day-title').textContent = d ? d.toLocaleDateString(LOCALE, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }) : iso;
  const list = $('#cal-day-list');
  try {
    const trades = await api(`/api/trades${query({ from: iso, to: iso, ...filterParams() })}`);
    renderMiniList(list, trades, 'No trades on this day.');
    box.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  } catch (err) {
    fill(list, h('div', { class: 'msg error' }, err.message));
  }
  await deskShowDayEntry(iso);
}

export function mount() {
  const c = state.cal;
  const shift = (delta) => {
    if (c.mode === 'year') c.year += delta;
    else {
      c.month += delta;
      if (c.month < 1) { c.month = 12; c.year--; }
      if (c.month > 12) { c.month = 1; c.year++; }
    }
    load();
  };
  $('#cal-prev').addEventListener('click', () => shift(-1));
  $('#cal-next').addEventListener('click', () => shift(1));
  $('#cal-today').addEventListener('click', () => { const d = new Date(); c.year = d.getFullYear(); c.month = d.getMonth() + 1; load(); });
  $('#cal-mode-month').addEventListener('click', () => { c.mode = 'month'; load(); });
  $('#cal-mode-year').addEventListener('click', () => { c.mode = 'year'; load(); });
}
