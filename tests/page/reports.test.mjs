// The report views follow the journal: statistics, curves, calendar and
// score before and after trades are logged, and every view in the dark theme
// at the smallest supported window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageSession, openPage, pageApi, addTrades, screenshot, goto, localToday,
} from './support.mjs';

let page;
let problems;
const session = pageSession(async (s) => {
  ({ page, problems } = s);
});

const text = (sel) => page.locator(sel).textContent();
const chartData = (id) => page.evaluate((id) => {
  const chart = window.Chart.getChart(document.getElementById(id));
  return chart ? { labels: chart.data.labels, sets: chart.data.datasets.map((d) => d.data) } : null;
}, id);
const kpiValue = (host, label) => page.locator(`${host} .kpi`, { has: page.locator('.k', { hasText: label }) }).locator('.v').textContent();

async function reopen(view) {
  await goto(page, view === 'log' ? 'data' : 'log');
  await goto(page, view);
}

const TODAY = localToday();

test('with no trades every report view shows its empty state', async () => {
  await goto(page, 'stats');
  await page.waitForSelector('#stats-overall .kpi');
  assert.equal(await kpiValue('#stats-overall', 'Trades'), '0');
  assert.equal(await kpiValue('#stats-overall', 'Total P&L'), '—');
  await goto(page, 'score');
  await page.waitForFunction(() => document.querySelector('#score-value').textContent === '0.0');
  assert.match(await text('#score-caption'), /over 0 trades/);
  await goto(page, 'calendar');
  await page.waitForSelector('.month-grid');
  assert.equal(await page.locator('.month-grid .day.pos, .month-grid .day.neg').count(), 0);
});

test('statistics show the figures of the trades and follow the date range', async () => {
  await addTrades(page, [
    { date: '2024-06-03', time: '09:30', model_type: 'continuation', direction: 'long', pnl: '200', risk_amount: '100' },
    { date: '2024-06-04', time: '10:00', model_type: 'reversal', direction: 'short', pnl: '-50', risk_amount: '100' },
    { date: TODAY, time: '09:30', model_type: 'continuation', direction: 'short', pnl: '300', risk_amount: '150' },
    { date: TODAY, time: '11:00', model_type: 'reversal', direction: 'long', pnl: '-100', risk_amount: '100' },
  ]);
  await reopen('stats');
  await page.waitForFunction(() => /4/.test(document.querySelector('#stats-overall .kpi .v')?.textContent));
  assert.equal(await kpiValue('#stats-overall', 'Win rate'), '50.0%');
  assert.equal(await kpiValue('#stats-overall', 'Total P&L'), '+350.00');
  assert.equal(await kpiValue('#stats-overall', 'Streaks'), '1 W / 1 L');
  const row = (host, label) => page.locator(`${host} tr`, { has: page.locator('th', { hasText: new RegExp(`^${label}$`) }) }).locator('td').allTextContents();
  assert.deepEqual(await row('#stats-models', 'Total P&L'), ['+500.00', '−150.00']);
  assert.deepEqual(await row('#stats-models', 'Profit factor'), ['no losses', '0.00']);
  assert.deepEqual(await row('#stats-dirs', 'Trades'), ['2', '2']);
  assert.deepEqual(await row('#stats-dirs', 'Win rate'), ['50.0%', '50.0%']);
  const monthly = await chartData('chart-monthly');
  assert.deepEqual(monthly.labels, ['2024-06', TODAY.slice(0, 7)]);
  assert.deepEqual(monthly.sets[0], [150, 200]);
  assert.equal((await chartData('chart-weekly')).labels.length, 2);
  await screenshot(page, 'stats');

  await page.locator('#stats-range button', { hasText: 'This month' }).click();
  await page.waitForFunction(() => document.querySelector('#stats-overall .kpi .v').textContent === '2');
  assert.equal(await kpiValue('#stats-overall', 'Total P&L'), '+200.00');
  await page.locator('#stats-range button', { hasText: 'All' }).click();
  await page.waitForFunction(() => document.querySelector('#stats-overall .kpi .v').textContent === '4');
});

test('curves show the balance with its peak and drawdown, and a cumulative curve per model', async () => {
  await goto(page, 'curves');
  await page.waitForFunction(() => window.Chart.getChart(document.getElementById('chart-balance'))?.data.labels.length === 4);
  const acc = (await pageApi(page, 'GET', '/api/account')).json;
  assert.equal(await kpiValue('#curves-kpis', 'Current balance'), '50,350.00');
  assert.equal(await kpiValue('#curves-kpis', 'Max drawdown'), acc.max_drawdown.toFixed(2));
  const balance = await chartData('chart-balance');
  assert.deepEqual(balance.labels, ['Start', '2024-06-03', '2024-06-04', TODAY]);
  assert.deepEqual(balance.sets[0], [50000, 50200, 50150, 50350]);
  assert.deepEqual(balance.sets[1], [null, null, null, 50350], 'the peak is marked');
  assert.deepEqual(balance.sets[2], [null, 50200, 50150, null], 'the deepest day-end fall is marked');
  const models = await chartData('chart-models');
  assert.deepEqual(models.sets.map((s) => s.map((p) => p.y)), [[200, 500], [-50, -150]]);
  await screenshot(page, 'curves');
});

test('the calendar colours days by their result and lists the trades of a clicked day', async () => {
  await reopen('calendar');
  const cell = page.locator(`.month-grid .day[data-date="${TODAY}"]`);
  await cell.locator('.dpnl').waitFor();
  assert.match(await cell.textContent(), /\+200\.00.*2 trades · 1W 1L/);
  assert.match(await cell.getAttribute('class'), /\bpos\b/);
  await cell.click();
  await page.waitForFunction(() => document.querySelectorAll('#cal-day-list .mini-trade').length === 2);
  await screenshot(page, 'calendar-month');

  await page.locator('#cal-mode-year').click();
  const yearsBack = new Date().getFullYear() - 2024;
  for (let i = 0; i < yearsBack; i++) await page.locator('#cal-prev').click();
  await page.waitForFunction(() => document.querySelector('#cal-title').textContent === '2024');
  const june3 = page.locator('.year-grid .mday[data-date="2024-06-03"]');
  await june3.waitFor();
  assert.match(await june3.getAttribute('class'), /\bpos\b/);
  assert.match(await page.locator('.year-grid .mday[data-date="2024-06-04"]').getAttribute('class'), /\bneg\b/);
  await screenshot(page, 'calendar-year');

  await page.locator('.mini-title', { hasText: 'June' }).click();
  await page.waitForFunction(() => document.querySelector('#cal-title').textContent.includes('2024'));
  assert.match(await page.locator('.month-grid .day[data-date="2024-06-04"]').textContent(), /−50\.00/);
  // The grid starts on the Sunday before the 1st of June 2024, a Saturday.
  assert.equal(await page.locator('.month-grid .day').first().getAttribute('data-date'), '2024-05-26');
  assert.equal(await page.locator('.month-grid .day').count(), 42);
});

test('the score view shows the composite and the five axes of the server', async () => {
  await reopen('score');
  const s = (await pageApi(page, 'GET', '/api/kovra-score')).json;
  assert.equal(s.total_trades, 4);
  await page.waitForFunction((v) => document.querySelector('#score-value').textContent === v, s.score.toFixed(1));
  const radar = await chartData('chart-score');
  assert.deepEqual(radar.sets[0], [s.axes.win_rate, s.axes.risk_reward, s.axes.consistency, s.axes.profitability, s.axes.recovery]);
  assert.deepEqual(await page.locator('#score-axes tbody td:nth-child(2)').allTextContents(),
    ['win_rate', 'risk_reward', 'consistency', 'profitability', 'recovery'].map((k) => s.axes[k].toFixed(1)));
  await screenshot(page, 'score');
});

test('every view fits the smallest window in the dark theme without errors', async () => {
  const dark = await openPage(session.browser, session.server, { viewport: { width: 1024, height: 640 }, colorScheme: 'dark' });
  try {
    for (const view of ['log', 'journal', 'stats', 'reports', 'curves', 'calendar', 'score', 'accounts', 'data']) {
      await goto(dark.page, view);
      await dark.page.waitForLoadState('networkidle');
      const overflow = await dark.page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 0, `${view} is wider than the window by ${overflow}px`);
      await screenshot(dark.page, `dark-1024-${view}`);
    }
    const bg = await dark.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, 'rgb(15, 18, 24)');
    assert.deepEqual(dark.problems, []);
  } finally {
    await dark.context.close();
  }
  assert.deepEqual(problems, []);
});
