// Statistics: the figures of the range, by model and by direction.
import { $, h, fill } from '../core/dom.js';
import { isNum, plain, pct, signed, money, rMult, ratio, profitFactor, tone } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state, allParam } from '../core/store.js';
import { guarded } from '../ui/toast.js';
import { pnlBars } from '../ui/chart.js';
import { kpi } from '../ui/kpi.js';
import { rangePicker, rangeParams } from '../ui/dates.js';
import { renderScopeNote } from '../ui/scope-note.js';
import { filterParams, compareFilter, describe } from '../ui/filter-bar.js';
import { renderCompare, hideCompare } from '../ui/compare.js';

const GROUP_ROWS = [
  ['Trades', 'total_trades', plain], ['Wins', 'wins', plain], ['Losses', 'losses', plain],
  ['Zero P&L', 'breakeven', plain], ['Win rate', 'win_rate', pct], ['Total P&L', 'total_pnl', signed, true],
  ['Average P&L', 'avg_pnl', signed, true], ['Best trade', 'best_trade', signed, true],
  ['Worst trade', 'worst_trade', signed, true], ['Average win', 'avg_win', signed, true],
  ['Average loss', 'avg_loss', signed, true], ['Gross profit', 'gross_profit', money],
  ['Gross loss', 'gross_loss', money], ['Total risked', 'total_risked', money],
  ['Avg win R', 'avg_win_rr', rMult, true], ['Avg loss R', 'avg_loss_rr', rMult, true],
  ['Reward : risk', 'reward_risk', ratio], ['Profit factor', 'profit_factor', profitFactor],
  ['Expectancy', 'expectancy', signed, true],
];

function groupTable(columns) {
  return h('table', { class: 'stats-table' },
    h('thead', null, h('tr', null, h('th', { scope: 'col' }, ''), columns.map(([label]) => h('th', { scope: 'col', class: 'num' }, label)))),
    h('tbody', null, GROUP_ROWS.map(([label, key, fmt, toned]) => h('tr', null,
      h('th', { scope: 'row' }, label),
      columns.map(([, g]) => h('td', { class: `num ${toned ? tone(g?.[key]) : ''}` }, fmt(g?.[key], g)))))));
}

export const load = guarded('#stats-msg', async () => {
  const s = await api(`/api/stats${query({ ...rangeParams(state.statsRange), ...allParam(), ...filterParams() })}`);
  const b = compareFilter();
  if (b) {
    const t = await api(`/api/stats${query({ ...rangeParams(state.statsRange), ...allParam(), ...b.params })}`);
    const x = s.overall || {}, y = t.overall || {};
    renderCompare($('#stats-compare'), describe(filterParams()), `${b.name} (${b.chips})`, [
      ['Trades', x.total_trades, y.total_trades, plain], ['Wins', x.wins, y.wins, plain], ['Losses', x.losses, y.losses, plain],
      ['Win rate', x.win_rate, y.win_rate, pct], ['Total P&L', x.total_pnl, y.total_pnl, signed],
      ['Average P&L', x.avg_pnl, y.avg_pnl, signed], ['Average win', x.avg_win, y.avg_win, signed],
      ['Average loss', x.avg_loss, y.avg_loss, signed], ['Best trade', x.best_trade, y.best_trade, signed],
      ['Worst trade', x.worst_trade, y.worst_trade, signed], ['Avg win R', x.avg_win_rr, y.avg_win_rr, rMult],
      ['Avg loss R', x.avg_loss_rr, y.avg_loss_rr, rMult], ['Longest win run', x.max_win_streak, y.max_win_streak, plain],
      ['Longest loss run', x.max_loss_streak, y.max_loss_streak, plain],
    ]);
  } else {
    hideCompare($('#stats-compare'));
  }
  const o = s.overall || {};
  // Winners and losers go by the sign of the P&L; the rest are the trades
  // at zero, so the three add up to the trades. The breakeven count also
  // takes in trades marked breakeven whatever their P&L, so it stands apart.
  const zero = isNum(o.total_trades) && o.total_trades > 0 ? o.total_trades - (o.wins || 0) - (o.losses || 0) : null;
  fill($('#stats-overall'),
    kpi('Trades', plain(o.total_trades), '',
      [h('span', { class: 'counts' }, `${plain(o.wins)} won · ${plain(o.losses)} lost · ${plain(zero)} at zero`),
        h('span', { class: 'counts' }, `${plain(o.breakeven)} breakeven (P&L 0 or marked)`)]),
    kpi('Win rate', pct(o.win_rate)),
    kpi('Total P&L', signed(o.total_pnl), tone(o.total_pnl), `avg ${signed(o.avg_pnl)}`),
    kpi('Best / worst', `${signed(o.best_trade)} / ${signed(o.worst_trade)}`),
    kpi('Avg win / loss', `${signed(o.avg_win)} / ${signed(o.avg_loss)}`),
    kpi('Avg R win / loss', `${rMult(o.avg_win_rr)} / ${rMult(o.avg_loss_rr)}`),
    kpi('Risked', money(o.total_risked), '', `avg ${money(o.avg_risk)}`),
    kpi('Streaks', `${plain(o.max_win_streak)} W / ${plain(o.max_loss_streak)} L`, '', 'longest runs'));
  renderScopeNote('#stats-scope', false);
  fill($('#stats-models'), groupTable([['Continuation', s.continuation], ['Reversal', s.reversal]]));
  fill($('#stats-dirs'), groupTable([['Long', s.long], ['Short', s.short]]));
  const weekly = s.weekly || [];
  const monthly = s.monthly || [];
  pnlBars('chart-weekly', weekly.map((w) => w.week_start || w.week || '?'), weekly.map((w) => w.pnl ?? 0), 'Weekly P&L');
  pnlBars('chart-monthly', monthly.map((m) => m.month || '?'), monthly.map((m) => m.pnl ?? 0), 'Monthly P&L');
});

export function mount() {
  rangePicker($('#stats-range'), state.statsRange, load);
}
