// The Reports view: every grouping as a chart and a sortable table, its date
// range, and a click on a row opening the Journal on exactly that row's
// trades with their totals; and the cumulative R curve in Curves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, pageApi, addTrades, screenshot, goto, localToday } from './support.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
});

const TODAY = localToday();
const chartData = (id) => page.evaluate((id) => {
  const chart = window.Chart.getChart(document.getElementById(id));
  return chart ? { labels: chart.data.labels, sets: chart.data.datasets.map((d) => d.data) } : null;
}, id);

// The table as text: one array per row, the key first.
const tableRows = () => page.$$eval('#reports-table tbody tr.report-row', (trs) => trs.map((tr) => Array.from(tr.children).map((c) => c.textContent)));
const column = (rows, i) => rows.map((r) => r[i]);

async function showGroup(group) {
  await page.locator(`#reports-groups button[data-group="${group}"]`).click();
  await page.waitForFunction((g) => document.querySelector('#reports-table').dataset.group === g, group);
}

test('each grouping shows the server\'s rows as a chart and a table', async () => {
  // 2024-06-03 is a Monday.
  await addTrades(page, [
    { date: '2024-06-03', time: '09:30', instrument: 'MNQ', pnl: '250', risk_amount: '100', contracts: '2', tags: 'Scalp, ORB, news' },
    { date: '2024-06-03', time: '14:05', instrument: 'MES', model_type: 'reversal', direction: 'short', pnl: '-75', risk_amount: '50', tags: 'orb' },
    { date: '2024-06-04', time: '', instrument: 'MNQ', direction: 'short', pnl: '0', risk_amount: '100', outcome: 'breakeven' },
    { date: '2024-06-05', time: '09:45', instrument: 'CL', pnl: '120', contracts: '3', tags: 'news' },
    { date: TODAY, time: '10:00', instrument: 'MNQ', model_type: 'reversal', pnl: '-160', risk_amount: '40', contracts: '2', tags: 'scalp' },
  ]);
  await goto(page, 'reports');
  for (const group of ['instrument', 'weekday', 'hour', 'tag', 'model', 'direction', 'month', 'r_multiple', 'contracts']) {
    await showGroup(group);
    const api = (await pageApi(page, 'GET', `/api/reports?group=${group}`)).json;
    assert.ok(api.rows.length > 0, group);
    const rows = await tableRows();
    assert.equal(rows.length, api.rows.length, group);
    assert.deepEqual(column(rows, 1), api.rows.map((r) => String(r.trades)), `${group}: trades`);
    const chart = await chartData('chart-reports');
    assert.equal(chart.labels.length, api.rows.length, `${group}: chart`);
    assert.deepEqual(chart.sets[0], api.rows.map((r) => (group === 'r_multiple' ? r.trades : r.net_pnl)), `${group}: chart values`);
    await screenshot(page, `breakdown-${group}`);
  }
  assert.deepEqual(column(await tableRows(), 0), ['1', '2', '3']);
  await showGroup('weekday');
  const days = column(await tableRows(), 0);
  const at = ['Monday', 'Tuesday', 'Wednesday'].map((d) => days.indexOf(d));
  assert.ok(at[0] === 0 && at[1] === 1 && at[2] === 2, `weekdays from Monday on: ${days}`);
  await showGroup('hour');
  assert.deepEqual(column(await tableRows(), 0), ['09:00', '10:00', '14:00']);
  assert.match(await page.locator('#reports-note').textContent(), /1 trade without a time is left out/);
  await showGroup('tag');
  assert.deepEqual(column(await tableRows(), 0), ['news', 'ORB', 'Scalp']);
  // The last row counts every trade once: five, though the first is under three tags and the third under none.
  const totals = await page.$$eval('#reports-table tfoot tr.report-totals > *', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(totals.slice(0, 2), ['All trades', '5']);
  assert.deepEqual(problems, []);
});

test('columns sort both ways and the date range presets narrow the rows', async () => {
  await showGroup('instrument');
  const net = page.locator('#reports-table thead button[data-key="net_pnl"]');
  await net.click();
  assert.deepEqual(column(await tableRows(), 0), ['CL', 'MNQ', 'MES']);
  const netHead = page.locator('#reports-table thead th', { has: page.locator('button[data-key="net_pnl"]') });
  assert.equal(await netHead.getAttribute('aria-sort'), 'descending');
  await net.click();
  assert.deepEqual(column(await tableRows(), 0), ['MES', 'MNQ', 'CL']);
  assert.equal(await netHead.getAttribute('aria-sort'), 'ascending');
  await page.locator('#reports-table thead button[data-key="key"]').click();
  assert.deepEqual(column(await tableRows(), 0), ['CL', 'MES', 'MNQ']);

  await page.locator('#reports-range button', { hasText: 'This month' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#reports-table tbody tr.report-row').length === 1);
  assert.deepEqual((await tableRows())[0].slice(0, 2), ['MNQ', '1']);
  await page.locator('#reports-range button', { hasText: 'All' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#reports-table tbody tr.report-row').length === 3);
});

test('a click on a row opens the Journal on that row\'s trades, with their totals', async () => {
  const totals = async () => page.$$eval('#journal-totals [data-total]', (cells) => Object.fromEntries(cells.map((c) => [c.dataset.total, c.textContent])));
  const cases = [
    // group, row key as shown, trades listed, totals
    // Today's trade joins its weekday's row, so the Wednesday row stands in
    // on a Monday.
    new Date().getDay() === 1
      ? ['weekday', 'Wednesday', 1, { count: '1 trade', net: '+120.00', win_rate: '100.0% won', avg_r: '—' }]
      : ['weekday', 'Monday', 2, { count: '2 trades', net: '+175.00', win_rate: '50.0% won', avg_r: '+0.50R' }],
    ['instrument', 'MNQ', 3, { count: '3 trades', net: '+90.00', win_rate: '33.3% won', avg_r: '−0.50R' }],
    ['hour', '09:00', 2, { count: '2 trades', net: '+370.00', win_rate: '100.0% won', avg_r: '+2.50R' }],
    ['tag', 'news', 2, { count: '2 trades', net: '+370.00', win_rate: '100.0% won', avg_r: '+2.50R' }],
    ['contracts', '2', 2, { count: '2 trades', net: '+90.00', win_rate: '50.0% won', avg_r: '−0.75R' }],
    ['r_multiple', '≤ −3R', 1, { count: '1 trade', net: '−160.00', win_rate: '0.0% won', avg_r: '−4.00R' }],
  ];
  for (const [group, key, count, expected] of cases) {
    await goto(page, 'reports');
    await showGroup(group);
    await page.locator('#reports-table tbody tr.report-row', { has: page.locator('th', { hasText: new RegExp(`^${key}$`) }) }).click();
    await page.waitForSelector('#view-journal:not([hidden])');
    await page.waitForFunction((n) => document.querySelectorAll('#journal-table tbody tr').length === n
      && document.querySelector('#journal-drill') && !document.querySelector('#journal-drill').hidden, count);
    assert.match(await page.locator('#journal-drill').textContent(), new RegExp(key.replace('+', '\\+')), group);
    assert.deepEqual(await totals(), expected, `${group} ${key}`);
  }
  // The net P&L and the average R stand under their columns.
  const under = await page.evaluate(() => {
    const heads = Array.from(document.querySelectorAll('#journal-table thead th')).map((th) => th.textContent);
    const at = {};
    let col = 0;
    for (const c of document.querySelector('#journal-totals tr').children) {
      if (c.dataset.total) at[c.dataset.total] = heads[col];
      col += c.colSpan;
    }
    return at;
  });
  assert.equal(under.net, 'P&L');
  assert.equal(under.avg_r, 'R');
  await screenshot(page, 'journal-drill');
  await page.locator('#journal-drill button').click();
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 5);
  assert.equal(await page.locator('#journal-drill').isHidden(), true);
  assert.deepEqual(await totals(), { count: '5 trades', net: '+135.00', win_rate: '40.0% won', avg_r: '−0.75R' });

  // The totals follow the Journal's own filters too.
  await page.locator('#journal-filters select[name=model]').selectOption('reversal');
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 2);
  assert.deepEqual(await totals(), { count: '2 trades', net: '−235.00', win_rate: '0.0% won', avg_r: '−2.75R' });
  await page.locator('#journal-reset').click();
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 5);
});

test('curves show the cumulative R of the trades with a risk', async () => {
  await goto(page, 'curves');
  await page.waitForFunction(() => window.Chart.getChart(document.getElementById('chart-r'))?.data.datasets[0].data.length === 4);
  const r = await chartData('chart-r');
  assert.deepEqual(r.sets[0].map((p) => p.y), [2.5, 1, 1, -3]);
  assert.match(await page.locator('#r-curve-note').textContent(), /1 trade without a risk/);
  await page.locator('#curves-range button', { hasText: 'This month' }).click();
  await page.waitForFunction(() => window.Chart.getChart(document.getElementById('chart-r'))?.data.datasets[0].data.length === 1);
  await screenshot(page, 'curves-r');
  assert.deepEqual(problems, []);
});
