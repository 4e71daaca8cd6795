// The Journal's filter by a report row, and the totals of what it lists.
import { $, $$, h, clear, fill } from '../core/dom.js';
import { isNum, plain, pct, signed, rMult, tone } from '../core/format.js';
import { state } from '../core/store.js';

export function journalDrillParams() {
  const d = state.journalDrill;
  return d ? { group: d.group, key: d.key, playbook: d.playbook } : {};
}

function renderJournalDrill(reload) {
  let bar = $('#journal-drill');
  if (!bar) {
    bar = h('div', { id: 'journal-drill', class: 'drill-bar', 'aria-live': 'polite' });
    $('#journal-filters').after(bar);
  }
  const d = state.journalDrill;
  bar.hidden = !d;
  if (!d) return clear(bar);
  fill(bar, h('span', null, 'Trades of the report row '), h('strong', null, d.label),
    h('button', { type: 'button', class: 'ghost small', 'aria-label': `Remove the filter ${d.label}`, onclick: () => {
      state.journalDrill = null;
      reload();
    } }, '✕ Remove'));
}

// Count, net P&L, win rate and average R of the listed trades, figured as
// the reports figure them: winners by the sign of the P&L, the mean R over
// the trades with a risk.
export function journalTotals(trades) {
  let sum = 0, comp = 0, wins = 0, rSum = 0, risked = 0;
  for (const t of trades) {
    const p = Number(t.pnl) || 0;
    const s = sum + p;
    comp += Math.abs(sum) >= Math.abs(p) ? (sum - s) + p : (p - s) + sum;
    sum = s;
    if (p > 0) wins++;
    if (isNum(t.risk_amount) && t.risk_amount > 0) { rSum += p / t.risk_amount; risked++; }
  }
  return {
    count: trades.length,
    net: trades.length ? sum + comp : null,
    winRate: trades.length ? (wins / trades.length) * 100 : null,
    avgR: risked ? Math.round((rSum / risked) * 100) / 100 : null,
  };
}

export function renderJournalTotals(trades, reload) {
  renderJournalDrill(reload);
  const table = $('#journal-table');
  let foot = $('#journal-totals');
  if (!foot) {
    foot = h('tfoot', { id: 'journal-totals' });
    table.append(foot);
  }
  const t = journalTotals(trades);
  const cell = (key, text, cls) => h('td', { class: cls, dataset: { total: key } }, text);
  // Count and win rate sit in the span of the first five columns; every
  // further cell takes its header's classes, so it folds away with its
  // column in a narrow window and the row widens no column of the table.
  const heads = $$('thead th', table);
  const rest = heads.slice(5).map((th) => {
    const label = th.textContent.trim();
    if (label === 'P&L') return cell('net', signed(t.net), `${th.className} pnl ${tone(t.net)}`);
    if (label === 'R') return cell('avg_r', rMult(t.avgR), `${th.className} ${tone(t.avgR)}`);
    return h('td', { class: th.className || null }, '');
  });
  fill(foot, h('tr', { class: 'totals-row' },
    h('th', { scope: 'row', colspan: '5' }, 'Totals · ',
      h('span', { dataset: { total: 'count' } }, `${plain(t.count)} trade${t.count === 1 ? '' : 's'}`), ' · ',
      h('span', { dataset: { total: 'win_rate' } }, `${pct(t.winRate)} won`)),
    rest));
  foot.hidden = t.count === 0;
}
