// Curves: balance, the two models' equity and the cumulative R.
import { $, fill } from '../core/dom.js';
import { money, signed, plain, rMult, tone, moneyFmt } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state, allParam } from '../core/store.js';
import { guarded } from '../ui/toast.js';
import { css, drawChart } from '../ui/chart.js';
import { kpi } from '../ui/kpi.js';
import { rangePicker, rangeParams } from '../ui/dates.js';
import { renderScopeNote } from '../ui/scope-note.js';
import { filterParams } from '../ui/filter-bar.js';

// The curves draw lines without points; a curve of one trade has no line,
// so its one point is drawn.
const lonePoint = (points) => (points.length === 1 ? 3 : 0);

const loadCurves = guarded('#curves-msg', async () => {
  const [acc, eq] = await Promise.all([
    api(`/api/account${query({ ...allParam(), ...filterParams() })}`),
    api(`/api/model-equity${query({ ...rangeParams(state.curvesRange), ...allParam(), ...filterParams() })}`),
  ]);
  renderBalance(rangedAccount(acc, state.curvesRange, eq));
  renderScopeNote('#curves-scope', false);
  const pointSets = [['continuation', 'Continuation', css('--accent')], ['reversal', 'Reversal', css('--accent-2')]];
  drawChart('chart-models', {
    type: 'line',
    data: {
      datasets: pointSets.map(([key, label, color]) => ({
        label, borderColor: color, backgroundColor: color, pointRadius: lonePoint(eq[key] || []), pointHitRadius: 6, tension: 0, borderWidth: 2,
        data: (eq[key] || []).map((p, i) => ({ x: i + 1, y: p.cumulative, date: p.date, time: p.time, pnl: p.pnl })),
      })),
    },
    options: {
      // Thousands of trades are drawn from a few hundred points that keep
      // every extreme of the curve.
      parsing: false,
      normalized: true,
      scales: { x: { type: 'linear', title: { display: true, text: 'Trade number' }, ticks: { precision: 0 } }, y: { ticks: { callback: (v) => moneyFmt.format(v) } } },
      plugins: {
        decimation: { enabled: true, algorithm: 'min-max' },
        tooltip: { callbacks: { label: (c) => `${c.dataset.label}: ${signed(c.raw.y)}${c.raw.date ? ` (${c.raw.date} ${c.raw.time || ''}, ${signed(c.raw.pnl)})` : ''}` } },
      },
    },
  });
});

// The account's figures cut to the date range of the view. The server's
// are all-time; within a range the balance starts where the day before the
// range ended, and the drawdown is walked trade by trade over the range's
// trades (the two model curves together, in the order the curves use:
// date, then time with untimed trades last).
export function rangedAccount(acc, range, eq) {
  if (!range.from && !range.to) return { ...acc, ranged: false };
  const from = range.from || '0000-00-00';
  const to = range.to || '9999-99-99';
  let start = acc.starting_balance;
  const points = [];
  for (const p of acc.equity_curve || []) {
    if (p.date < from) start = p.balance;
    else if (p.date <= to) points.push(p);
  }
  const end = points.length ? points[points.length - 1].balance : start;
  const totalPnl = points.reduce((sum, p) => sum + p.pnl, 0);
  const peak = Math.max(start, ...points.map((p) => p.balance));
  const timeKey = (t) => (t ? t : '\uffff');
  const trades = [...(eq.continuation || []), ...(eq.reversal || [])]
    .map((p, i) => ({ ...p, i }))
    .sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : timeKey(a.time) < timeKey(b.time) ? -1 : timeKey(a.time) > timeKey(b.time) ? 1 : a.i - b.i));
  let level = start;
  let top = start;
  let drawdown = 0;
  for (const t of trades) {
    level += t.pnl;
    if (level > top) top = level;
    drawdown = Math.max(drawdown, top - level);
  }
  return {
    ...acc, ranged: true, starting_balance: start, current_balance: end, total_pnl: totalPnl,
    peak_balance: peak, max_drawdown: Math.round(drawdown * 100) / 100, equity_curve: points,
  };
}

// The peak and the deepest fall are marked on the day-end curve; the
// drawdown figure itself is the server's, which also counts falls within a day.
function renderBalance(acc) {
  const points = acc.equity_curve || [];
  const start = acc.starting_balance;
  const labels = [acc.ranged ? 'Range start' : 'Start', ...points.map((p) => p.date)];
  const values = [start, ...points.map((p) => p.balance)];
  let peakIdx = 0;
  let top = 0;
  let ddFrom = 0;
  let ddTo = 0;
  let worst = 0;
  values.forEach((v, i) => {
    if (v > values[peakIdx]) peakIdx = i;
    if (v > values[top]) top = i;
    if (values[top] - v > worst) { worst = values[top] - v; ddFrom = top; ddTo = i; }
  });
  $('#balance-title').textContent = `Balance · ${acc.account_name || ''}${acc.ranged ? ' · in the date range' : ''}`;
  // The combined starting balance is the sum over every account, those
  // without a single trade included; the card says so.
  const empty = state.accounts.filter((a) => !a.trade_count).length;
  const combined = acc.all_accounts && !acc.ranged
    ? `sum of all ${state.accounts.length} account${state.accounts.length === 1 ? '' : 's'}${empty ? `, ${empty} without trades included` : ''}`
    : null;
  const r = acc.ranged;
  fill($('#curves-kpis'),
    kpi(r ? 'Balance at range start' : 'Starting balance', money(acc.starting_balance), '', combined),
    kpi(r ? 'Balance at range end' : 'Current balance', money(acc.current_balance), tone(acc.current_balance - acc.starting_balance)),
    kpi(r ? 'P&L in range' : 'Total P&L', signed(acc.total_pnl), tone(acc.total_pnl)),
    kpi(r ? 'Peak in range' : 'Peak balance', money(acc.peak_balance)),
    kpi(r ? 'Max drawdown in range' : 'Max drawdown', money(acc.max_drawdown), acc.max_drawdown > 0 ? 'neg' : ''));
  const markers = values.map(() => null);
  const ddLine = values.map(() => null);
  if (values.length > 1) markers[peakIdx] = values[peakIdx];
  if (worst > 0) { ddLine[ddFrom] = values[ddFrom]; ddLine[ddTo] = values[ddTo]; }
  drawChart('chart-balance', {
    type: 'line',
    data: {
      labels,
      datasets: [
        { label: 'Balance', data: values, borderColor: css('--accent'), backgroundColor: css('--accent-soft'), fill: true, pointRadius: values.length > 60 ? 0 : 2, tension: 0, borderWidth: 2 },
        { label: 'Peak', data: markers, showLine: false, pointRadius: 6, pointStyle: 'triangle', borderColor: css('--pos'), backgroundColor: css('--pos') },
        { label: 'Max drawdown', data: ddLine, spanGaps: true, borderColor: css('--neg'), backgroundColor: css('--neg'), borderDash: [6, 4], pointRadius: 5, borderWidth: 2 },
      ],
    },
    options: {
      scales: { y: { ticks: { callback: (v) => moneyFmt.format(v) } } },
      plugins: { tooltip: { callbacks: { label: (c) => `${c.dataset.label}: ${money(c.parsed.y)}` } } },
    },
  });
}

// The cumulative R curve follows the range and scope of the money curves.
const loadRCurve = guarded('#curves-msg', async () => {
  const data = await api(`/api/r-curve${query({ ...rangeParams(state.curvesRange), ...allParam(), ...filterParams() })}`);
  const points = data.points || [];
  drawChart('chart-r', {
    type: 'line',
    data: { datasets: [{ label: 'Cumulative R', borderColor: css('--accent'), backgroundColor: css('--accent'), pointRadius: lonePoint(points), pointHitRadius: 6, tension: 0, borderWidth: 2,
      data: points.map((p, i) => ({ x: i + 1, y: p.cumulative, date: p.date, time: p.time, r: p.r })) }] },
    options: {
      parsing: false,
      normalized: true,
      scales: { x: { type: 'linear', title: { display: true, text: 'Trade number (trades with a risk)' }, ticks: { precision: 0 } }, y: { ticks: { callback: (v) => `${v}R` } } },
      plugins: {
        legend: { display: false },
        decimation: { enabled: true, algorithm: 'min-max' },
        tooltip: { callbacks: { label: (c) => `${rMult(c.raw.y)}${c.raw.date ? ` (${c.raw.date} ${c.raw.time || ''}, ${rMult(c.raw.r)})` : ''}` } },
      },
    },
  });
  $('#r-curve-note').textContent = data.unrisked ? `${plain(data.unrisked)} trade${data.unrisked === 1 ? '' : 's'} without a risk ${data.unrisked === 1 ? 'is' : 'are'} not on this curve.` : '';
});

export function load() {
  return Promise.all([loadCurves(), loadRCurve()]);
}

export function mount() {
  rangePicker($('#curves-range'), state.curvesRange, load);
}
