// Score: the journal's score and its axes.
import { $, h, fill } from '../core/dom.js';
import { isNum, plain, fixed } from '../core/format.js';
import { api, query } from '../core/api.js';
import { guarded } from '../ui/toast.js';
import { css, drawChart } from '../ui/chart.js';
import { renderScopeNote } from '../ui/scope-note.js';
import { filterParams } from '../ui/filter-bar.js';

const AXES = [
  ['win_rate', 'Win rate', 0.25, 'full marks at a 70% win rate'],
  ['risk_reward', 'Risk : reward', 0.25, 'average win three times the average loss'],
  ['consistency', 'Consistency', 0.2, 'steady results from trade to trade'],
  ['profitability', 'Profitability', 0.2, 'a profit factor of 3'],
  ['recovery', 'Recovery', 0.1, 'best trade three times the worst'],
];

export const load = guarded('#score-msg', async () => {
  renderScopeNote('#score-scope', true);
  const s = await api(`/api/kovra-score${query(filterParams())}`);
  const axes = s.axes || {};
  const big = $('#score-value');
  big.textContent = isNum(s.score) ? fixed(s.score, 1) : '–';
  big.className = `score-big ${s.score >= 70 ? 'pos' : s.score >= 40 ? 'mid' : 'neg'}`;
  $('#score-caption').textContent = `out of 100 · over ${plain(s.total_trades)} trade${s.total_trades === 1 ? '' : 's'}`;
  fill($('#score-axes'),
    h('thead', null, h('tr', null, h('th', { scope: 'col' }, 'Axis'), h('th', { scope: 'col', class: 'num' }, 'Score'), h('th', { scope: 'col', class: 'num' }, 'Weight'))),
    h('tbody', null, AXES.map(([key, label, weight, hint]) => h('tr', null,
      h('th', { scope: 'row' }, label, h('span', { class: 'hint' }, hint)),
      h('td', { class: 'num' }, fixed(axes[key], 1)),
      h('td', { class: 'num muted' }, `${Math.round(weight * 100)}%`)))));
  const accent = css('--accent');
  drawChart('chart-score', {
    type: 'radar',
    data: { labels: AXES.map((a) => a[1]), datasets: [{ label: 'Kovra Score', data: AXES.map(([k]) => axes[k] ?? 0), borderColor: accent, backgroundColor: css('--accent-soft'), pointBackgroundColor: accent }] },
    // The scale is drawn over the data, its labels on a backdrop of the card,
    // so the line never runs through a number.
    options: { scales: { r: { z: 1, min: 0, max: 100, ticks: { stepSize: 20, showLabelBackdrop: true, backdropColor: css('--surface'), backdropPadding: 2 }, grid: { color: css('--grid') }, angleLines: { color: css('--grid') } } }, plugins: { legend: { display: false } } },
  });
});
