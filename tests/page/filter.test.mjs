// The one filter bar: set on Statistics it narrows every filtered view,
// stays in the address while moving between them, shows chips that clear it,
// is saved under a name, and downloads its trades as a spreadsheet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, pageApi, addTrades, goto } from './support.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
});

const kpiValue = (host, label) => page.locator(`${host} .kpi`, { has: page.locator('.k', { hasText: label }) }).locator('.v').textContent();
const waitTrades = (n) => page.waitForFunction((n) => document.querySelector('#stats-overall .kpi .v')?.textContent === String(n), n);

test('a filter set on Statistics follows to Reports, Score and the Journal, and clears with one click', async () => {
  // 2024-06-04 is a Tuesday.
  await addTrades(page, [
    { date: '2024-06-04', time: '09:30', instrument: 'MNQ', pnl: '200', risk_amount: '100', model_type: 'continuation', direction: 'long' },
    { date: '2024-06-04', time: '10:30', instrument: 'MNQ', pnl: '-50', risk_amount: '100', model_type: 'reversal', direction: 'short', tags: 'news' },
    { date: '2024-06-05', time: '09:30', instrument: 'MNQ', pnl: '120', risk_amount: '100', model_type: 'continuation', direction: 'long' },
    { date: '2024-06-04', time: '11:00', instrument: 'ES', pnl: '75', risk_amount: '100', model_type: 'continuation', direction: 'long' },
  ]);
  await goto(page, 'stats');
  await waitTrades(4);
  await page.fill('#filter-form input[name=instrument]', 'MNQ');
  await page.selectOption('#filter-form select[name=weekday]', '2');
  await waitTrades(2);
  assert.equal(await kpiValue('#stats-overall', 'Total P&L'), '+150.00');
  assert.match(await page.evaluate(() => location.hash), /^#\/stats\?(?=.*instrument=MNQ)(?=.*weekday=2)/);
  assert.deepEqual(await page.locator('#filter-chips .filter-chip').allTextContents(), ['Instrument: MNQ×', 'Weekday: Tuesday×']);
  const csv = await page.getAttribute('#filter-csv', 'href');
  assert.match(csv, /^\/api\/trades\.csv\?(?=.*instrument=MNQ)(?=.*weekday=2)/);
  const download = await pageApi(page, 'GET', csv);
  assert.equal(download.text.trim().split('\n').length, 3, 'a header and two trades');

  await goto(page, 'reports');
  assert.match(await page.evaluate(() => location.hash), /^#\/reports\?.*instrument=MNQ/);
  await page.waitForFunction(() => document.querySelector('#reports-table tfoot tr.report-totals td')?.textContent === '2');
  await goto(page, 'score');
  await page.waitForFunction(() => /over 2 trades/.test(document.querySelector('#score-caption').textContent));
  await goto(page, 'journal');
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 2);

  // Saved under a name, cleared, and brought back from the list.
  await page.fill('#filter-name', 'MNQ Tuesdays');
  await page.click('#filter-save');
  await page.waitForFunction(() => document.querySelectorAll('#filter-saved option').length === 2);
  await page.click('#filter-clear');
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 4);
  assert.equal(await page.locator('#filter-chips .filter-chip').count(), 0);
  const saved = (await pageApi(page, 'GET', '/api/saved-filters')).json;
  await page.selectOption('#filter-saved', saved[0].id);
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 2);

  // One chip's cross clears that part only.
  await page.locator('#filter-chips .filter-chip', { hasText: 'Weekday' }).locator('button').click();
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 3);
  await goto(page, 'log');
  assert.equal(await page.locator('#filter-bar').isHidden(), true);
  assert.deepEqual(problems, []);
});

test('Statistics and Reports set the filter beside a saved one, with the difference per row', async () => {
  // The filter bar holds MNQ (three trades, +270); the saved filter is MNQ on Tuesdays (two, +150).
  await goto(page, 'stats');
  await waitTrades(3);
  const saved = (await pageApi(page, 'GET', '/api/saved-filters')).json;
  await page.selectOption('#filter-compare', saved[0].id);
  await page.waitForSelector('#stats-compare:not([hidden]) table');
  const row = (host, label) => page.locator(`${host} tr`, { has: page.locator('th', { hasText: label }) }).first().locator('td').allTextContents();
  assert.deepEqual(await row('#stats-compare', 'Trades'), ['3', '2', '-1']);
  assert.deepEqual(await row('#stats-compare', 'Total P&L'), ['+270.00', '+150.00', '−120.00']);
  assert.match(await page.locator('#stats-compare thead').textContent(), /A: Instrument: MNQ.*B: MNQ Tuesdays \(Instrument: MNQ · Weekday: Tuesday\)/);
  await goto(page, 'reports');
  await page.waitForSelector('#reports-compare:not([hidden]) table');
  assert.deepEqual(await row('#reports-compare', 'All trades: net P&L'), ['+270.00', '+150.00', '−120.00']);
  await page.selectOption('#filter-compare', '');
  await page.waitForSelector('#reports-compare', { state: 'hidden' });
  assert.deepEqual(problems, []);
});

test('at 1024 px a comparison with a long-named saved filter stays within the window', async () => {
  await page.setViewportSize({ width: 1024, height: 640 });
  await page.goto(page.url().replace(/#.*$/, '') + '#/stats?instrument=MNQ&hour=09&direction=long');
  await page.waitForSelector('#view-stats:not([hidden])');
  await page.fill('#filter-name', 'Opening drive longs on the Nasdaq micro before ten');
  await page.click('#filter-save');
  await page.waitForFunction(() => document.querySelectorAll('#filter-compare option').length === 3);
  await page.goto(page.url().replace(/#.*$/, '') + '#/stats?instrument=MNQ');
  await page.selectOption('#filter-compare', { label: 'Opening drive longs on the Nasdaq micro before ten' });
  await page.waitForSelector('#stats-compare:not([hidden]) table');
  const widths = await page.evaluate(() => {
    const card = document.querySelector('#stats-compare');
    return { page: document.documentElement.scrollWidth, table: Math.round(card.querySelector('table').getBoundingClientRect().right), card: Math.round(card.getBoundingClientRect().right) };
  });
  assert.ok(widths.page <= 1024 && widths.table <= widths.card, JSON.stringify(widths));
  await page.selectOption('#filter-compare', '');
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.deepEqual(problems, []);
});

test('a filter that leaves one trade still draws it on the Curves', async () => {
  await page.goto(page.url().replace(/#.*$/, '') + '#/curves?instrument=ES');
  await page.waitForSelector('#view-curves:not([hidden])');
  await page.waitForFunction(() => window.Chart.getChart(document.getElementById('chart-r'))?.data.datasets[0].data.length === 1);
  const radii = await page.evaluate(() => ['chart-models', 'chart-r'].map((id) => {
    const c = window.Chart.getChart(document.getElementById(id));
    return c.data.datasets.map((d, i) => (d.data.length ? c.getDatasetMeta(i).data[0].options.radius : null));
  }));
  // ES holds one continuation trade with a risk: one point on each curve it is on.
  assert.ok(radii[0][0] > 0 && radii[0][1] === null && radii[1][0] > 0, JSON.stringify(radii));
  assert.deepEqual(problems, []);
});
