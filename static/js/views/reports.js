// Reports: results broken down by instrument, weekday, hour, tag, model,
// direction, month, R-multiple or contracts (GET /api/reports); a click on a
// row opens the Journal on that row's trades.
import { $, $$, h, clear, fill } from '../core/dom.js';
import { isNum, cap, plain, pct, signed, money, rMult, profitFactor, tone } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state, allParam } from '../core/store.js';
import { go } from '../core/router.js';
import { guarded } from '../ui/toast.js';
import { css, drawChart, pnlBars } from '../ui/chart.js';
import { rangePicker, rangeParams } from '../ui/dates.js';
import { filterParams, compareFilter, describe } from '../ui/filter-bar.js';
import { renderCompare, hideCompare } from '../ui/compare.js';

// Results broken down by instrument, weekday, hour, tag, model, direction,
// month, R-multiple or contracts (GET /api/reports), a click on a row
// opening the Journal on that row's trades; the totals of what the Journal
// lists; and the cumulative R curve in Curves.

const REPORT_GROUPS = [
  ['instrument', 'Instrument'], ['weekday', 'Weekday'], ['hour', 'Hour'], ['tag', 'Tag'], ['model', 'Model'],
  ['direction', 'Direction'], ['month', 'Month'], ['r_multiple', 'R multiple'], ['contracts', 'Contracts'],
  ['playbook', 'Playbook'], ['grade', 'Grade'], ['mistake', 'Mistake'], ['criteria', 'Criteria'],
  ['exit_efficiency', 'Exit efficiency'],
];
const REPORT_COLUMNS = [
  ['key', null, null], ['trades', 'Trades', plain], ['wins', 'Wins', plain], ['losses', 'Losses', plain],
  ['breakeven', 'BE', plain], ['win_rate', 'Win rate', pct], ['net_pnl', 'Net P&L', signed, true],
  ['gross_profit', 'Gross profit', money, false, true], ['gross_loss', 'Gross loss', money, false, true],
  ['avg_win', 'Avg win', signed, true, true], ['avg_loss', 'Avg loss', signed, true, true],
  ['profit_factor', 'Profit factor', profitFactor], ['expectancy', 'Expectancy', signed, true], ['avg_r', 'Avg R', rMult, true],
  ['best', 'Best', signed, true, true], ['worst', 'Worst', signed, true, true],
];
// Columns with a true fifth entry fold away in a narrow window.
const foldClass = (fold) => (fold ? ' fold' : '');
const reports = {
  group: REPORT_GROUPS.some(([g]) => g === localStorage.getItem('kovra.reportGroup')) ? localStorage.getItem('kovra.reportGroup') : 'instrument',
  range: { from: '', to: '' },
  rows: [],
  sort: null, // { key, dir: 1 | -1 }
  playbook: '', // the playbook whose criteria the criteria grouping takes
  seq: 0,
};

const groupLabel = (g) => (REPORT_GROUPS.find(([k]) => k === g) || [g, g])[1];

// A row key as the page shows it; null keys are trades the grouping could
// not place (an unreadable date).
function reportKeyText(group, key, label) {
  if (label) return label;
  if (key === null || key === undefined) return group === 'weekday' || group === 'month' ? '(no date)' : '(none)';
  if (group === 'model' || group === 'direction') return cap(String(key));
  if (group === 'hour') return `${key}:00`;
  if (key === '') return '(none)';
  return String(key);
}

function renderReportGroups() {
  fill($('#reports-groups'), REPORT_GROUPS.map(([g, label]) => h('button', {
    type: 'button', 'aria-pressed': g === reports.group ? 'true' : 'false', dataset: { group: g },
    onclick: () => {
      reports.group = g;
      reports.sort = null;
      localStorage.setItem('kovra.reportGroup', g);
      renderReportGroups();
      load();
    },
  }, label)));
}

function sortedReportRows() {
  const rows = reports.rows.slice();
  const s = reports.sort;
  if (!s) return rows;
  // Missing figures (no R, no loss) go last either way.
  const value = (r) => (s.key === 'key' ? null : r[s.key]);
  rows.sort((a, b) => {
    if (s.key === 'key') return s.dir * reportKeyText(reports.group, a.key, a.label).localeCompare(reportKeyText(reports.group, b.key, b.label), undefined, { numeric: true });
    const x = value(a), y = value(b);
    if (!isNum(x) || !isNum(y)) return isNum(x) ? -1 : isNum(y) ? 1 : 0;
    return s.dir * (x - y);
  });
  return rows;
}

function renderReportTable() {
  const table = $('#reports-table');
  const group = reports.group;
  fill($('thead', table), h('tr', null, REPORT_COLUMNS.map(([key, label, , , fold]) => {
    const sorted = reports.sort && reports.sort.key === key;
    const ariaSort = sorted ? (reports.sort.dir > 0 ? 'ascending' : 'descending') : 'none';
    return h('th', { scope: 'col', class: key === 'key' ? null : `num${foldClass(fold)}`, 'aria-sort': ariaSort },
      h('button', { type: 'button', class: 'sort', dataset: { key }, onclick: () => {
        const same = reports.sort && reports.sort.key === key;
        // Figures sort largest first on the first click, keys A to Z.
        reports.sort = { key, dir: same ? -reports.sort.dir : key === 'key' ? 1 : -1 };
        renderReportTable();
      } }, label || groupLabel(group), h('span', { class: 'sort-mark', 'aria-hidden': 'true' }, sorted ? (reports.sort.dir > 0 ? ' ▲' : ' ▼') : '')));
  })));
  const body = $('tbody', table);
  clear(body);
  const inRange = reports.totals?.trades || 0;
  const foot = $('tfoot', table) || table.appendChild(h('tfoot'));
  clear(foot);
  if (!reports.rows.length) {
    // A range with trades none of which has a key for the grouping says so.
    const what = { tag: 'has a tag', hour: 'has a time', r_multiple: 'has a risk' }[group] || 'fits this grouping';
    const text = inRange
      ? `None of the ${plain(inRange)} trade${inRange === 1 ? '' : 's'} in this range ${what}.`
      : 'No trades in this range.';
    body.append(h('tr', null, h('td', { colspan: String(REPORT_COLUMNS.length), class: 'empty' }, text)));
    return;
  }
  for (const r of sortedReportRows()) {
    const open = () => openReportRow(r);
    body.append(h('tr', { class: 'report-row', tabindex: '0', title: 'Show these trades in the Journal', onclick: open,
      onkeydown: (e) => { if (e.key === 'Enter') open(); } },
    REPORT_COLUMNS.map(([key, , fmt, toned, fold]) => (key === 'key'
      ? h('th', { scope: 'row' }, reportKeyText(group, r.key, r.label))
      : h('td', { class: `num${foldClass(fold)} ${toned ? tone(r[key]) : ''}`, dataset: { key } }, fmt(r[key], r))))));
  }
  // Every trade of the range once: a trade under two tags counts once here.
  const t = reports.totals;
  if (t) foot.append(h('tr', { class: 'report-totals' }, REPORT_COLUMNS.map(([key, , fmt, toned, fold]) => (key === 'key'
    ? h('th', { scope: 'row' }, 'All trades')
    : h('td', { class: `num${foldClass(fold)} ${toned ? tone(t[key]) : ''}`, dataset: { key } }, fmt(t[key], t))))));
}

function renderReportChart() {
  const rows = reports.rows;
  const labels = rows.map((r) => reportKeyText(reports.group, r.key, r.label));
  // The R buckets show how the trades spread; every other grouping shows
  // where the money was made or lost.
  if (reports.group === 'r_multiple') {
    $('#reports-chart-title').textContent = 'Trades per R-multiple';
    drawChart('chart-reports', {
      type: 'bar',
      data: { labels, datasets: [{ label: 'Trades', data: rows.map((r) => r.trades), borderRadius: 3,
        backgroundColor: rows.map((r) => (isNum(r.avg_r) && r.avg_r < 0 ? css('--neg') : css('--pos'))) }] },
      options: { plugins: { legend: { display: false } }, scales: { y: { ticks: { precision: 0 } } } },
    });
    return;
  }
  $('#reports-chart-title').textContent = `Net P&L by ${groupLabel(reports.group).toLowerCase()}`;
  pnlBars('chart-reports', labels, rows.map((r) => r.net_pnl ?? 0), 'Net P&L');
}

// The criteria grouping is of one playbook, chosen beside the groupings.
async function playbookPicker() {
  let sel = $('#reports-playbook');
  if (reports.group !== 'criteria') {
    if (sel) sel.hidden = true;
    return true;
  }
  const playbooks = await api('/api/playbooks');
  if (!sel) {
    sel = h('select', { id: 'reports-playbook', 'aria-label': 'Playbook', onchange: (e) => { reports.playbook = e.target.value; load(); } });
    $('#reports-groups').after(sel);
  }
  sel.hidden = false;
  if (!playbooks.some((p) => p.id === reports.playbook)) reports.playbook = playbooks[0]?.id || '';
  fill(sel, playbooks.map((p) => h('option', { value: p.id, selected: p.id === reports.playbook }, p.name)));
  return Boolean(reports.playbook);
}

export const load = guarded('#reports-msg', async () => {
  const seq = ++reports.seq;
  const group = reports.group;
  if (!(await playbookPicker())) {
    reports.rows = [];
    reports.totals = null;
    renderReportTable();
    $('#reports-note').textContent = 'Make a playbook in Playbooks to see the figures of its criteria.';
    return;
  }
  const playbook = group === 'criteria' ? reports.playbook : undefined;
  const data = await api(`/api/reports${query({ group, totals: '1', ...rangeParams(reports.range), ...allParam(), ...filterParams(), ...(playbook ? { playbook } : {}) })}`);
  if (seq !== reports.seq) return;
  reports.totals = data.totals || null;
  const b = compareFilter();
  if (b) {
    // Net P&L per row key under A and B; a key only one side has shows — on the other.
    const other = await api(`/api/reports${query({ group, totals: '1', ...rangeParams(reports.range), ...allParam(), ...b.params })}`);
    if (seq !== reports.seq) return;
    const keyOf = (r) => JSON.stringify(r.key);
    const bRows = new Map((other.rows || []).map((r) => [keyOf(r), r]));
    const keys = [...new Map([...(data.rows || []), ...(other.rows || [])].map((r) => [keyOf(r), r])).values()];
    renderCompare($('#reports-compare'), describe(filterParams()), `${b.name} (${b.chips})`, [
      ...keys.map((r) => [`${reportKeyText(group, r.key, r.label)}: net P&L`,
        (data.rows || []).find((x) => keyOf(x) === keyOf(r))?.net_pnl ?? null, bRows.get(keyOf(r))?.net_pnl ?? null, signed]),
      ['All trades: trades', data.totals?.trades, other.totals?.trades, plain],
      ['All trades: net P&L', data.totals?.net_pnl, other.totals?.net_pnl, signed],
    ]);
  } else {
    hideCompare($('#reports-compare'));
  }
  reports.rows = data.rows || [];
  renderReportTable();
  renderReportChart();
  $('#reports-table').dataset.group = group;
  const notes = {
    hour: isNum(data.untimed) && data.untimed > 0 ? `${plain(data.untimed)} trade${data.untimed === 1 ? '' : 's'} without a time ${data.untimed === 1 ? 'is' : 'are'} left out.` : '',
    tag: 'A trade counts under each of its tags; trades without tags are left out.',
    r_multiple: 'Trades without a risk are left out. Each bucket holds its lower bound.',
    mistake: 'A trade counts under each of its mistakes; a row\'s net P&L is what the mistake cost.',
    exit_efficiency: `How much of its best (MFE) each imported trade's exit kept, from the excursions its platform file states. ${plain(data.without_excursions ?? 0)} trade${data.without_excursions === 1 ? ' has' : 's have'} none and ${data.without_excursions === 1 ? 'is' : 'are'} left out.`,
    criteria: 'Trades reviewed on the playbook: all criteria met, so many missing, and each criterion met or not.',
  };
  $('#reports-note').textContent = [notes[group] || '', 'Click a row to see its trades in the Journal.'].filter(Boolean).join(' ');
});

// The Journal, filtered to the row's trades over the report's range and

function openReportRow(r) {
  const f = $('#journal-filters');
  f.from.value = reports.range.from || '';
  f.to.value = reports.range.to || '';
  f.model.value = '';
  f.limit.value = '0';
  for (const c of $$('.chip', $('#journal-tags'))) c.setAttribute('aria-pressed', 'false');
  state.journalDrill = {
    group: reports.group,
    key: r.key === null || r.key === undefined ? '' : String(r.key),
    playbook: reports.group === 'criteria' ? reports.playbook : undefined,
    label: `${groupLabel(reports.group)}: ${reportKeyText(reports.group, r.key, r.label)}`,
  };
  go('journal');
}

export function mount() {
  renderReportGroups();
  rangePicker($('#reports-range'), reports.range, load);
}
