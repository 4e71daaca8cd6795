// Playbooks, reviews and bulk edits on the page: a playbook made in its
// view, a trade reviewed in its dialog (criteria, mistake chips, grade by
// key), the figures that follow, and trades chosen in the Journal by click
// and shift-click and edited in one go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, pageApi, addTrades, screenshot, goto, localToday } from './support.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
});

let ids;

test('a playbook is made in its view with its criteria in order', async () => {
  ids = await addTrades(page, [
    { date: '2024-06-03', time: '09:30', model_type: 'continuation', direction: 'long', pnl: '200', risk_amount: '100' },
    { date: '2024-06-04', time: '10:00', model_type: 'reversal', direction: 'short', pnl: '-50', risk_amount: '100' },
    { date: '2024-06-05', time: '10:00', model_type: 'reversal', direction: 'short', pnl: '80', risk_amount: '100' },
  ]);
  await goto(page, 'playbooks');
  await page.fill('#playbook-form [name=name]', 'Opening drive');
  await page.fill('#playbook-form [name=criteria]', 'Above VWAP\nVolume x2\nTrend day');
  await page.click('#playbook-form button[type=submit]');
  await page.waitForSelector('.playbook h2:text("Opening drive")');
  assert.deepEqual(await page.locator('.playbook .criterion-text').allTextContents(), ['Above VWAP', 'Volume x2', 'Trend day']);
  // Moved up: the order is saved and the ids kept.
  const before = (await pageApi(page, 'GET', '/api/playbooks')).json[0].criteria.map((c) => c.id);
  await page.click('.playbook button[aria-label="Move “Volume x2” up"]');
  await page.waitForFunction(() => document.querySelector('.playbook .criterion-text').textContent === 'Volume x2');
  const after = (await pageApi(page, 'GET', '/api/playbooks')).json[0].criteria.map((c) => c.id);
  assert.deepEqual(after, [before[1], before[0], before[2]]);
});

test('a trade is reviewed in its dialog and the playbook shows its figures', async () => {
  await goto(page, 'journal');
  await page.click(`#journal-table tr[data-id="${ids[0]}"]`);
  await page.waitForSelector('#trade-dialog .review select[name=playbook_id]');
  await page.selectOption('#trade-dialog .review select[name=playbook_id]', { label: 'Opening drive' });
  await page.check('#trade-dialog .review-criteria label:has-text("Above VWAP") input');
  await page.click('#trade-dialog .review-mistakes .chip:text("Early exit")');
  await page.focus('#trade-dialog .review .chip');
  await page.keyboard.press('b');
  assert.equal(await page.getAttribute('#trade-dialog .grade-key[data-grade=B]', 'aria-pressed'), 'true');
  // The chosen grade is the one key that looks pressed.
  const looks = await page.locator('#trade-dialog .grade-key').evaluateAll((keys) => keys.map((k) => getComputedStyle(k).backgroundColor));
  assert.deepEqual(looks.map((c) => c === looks[1]), [false, true, false, false, false, false], looks.join(' | '));
  await page.click('#trade-dialog .save-review');
  await page.waitForSelector('.toast:has-text("Review saved")');
  const trade = (await pageApi(page, 'GET', '/api/trades')).json.find((t) => t.id === ids[0]);
  assert.equal(trade.review.grade, 'B');
  assert.equal(trade.review.criteria.length, 1);
  assert.equal(trade.review.mistakes.length, 1);
  await page.keyboard.press('Escape');

  await goto(page, 'playbooks');
  await page.waitForSelector('.playbook table.figures td[data-key=trades]');
  assert.equal(await page.locator('.playbook table.figures').first().locator('td[data-key=trades]').textContent(), '1');
  assert.equal(await page.locator('.playbook table.figures').first().locator('td[data-key=net_pnl]').textContent(), '+200.00');
  // The criteria's rows: one missing two, criterion met and not met.
  await page.waitForSelector('.criteria-figures tr:has-text("2 criteria missing")');
  await screenshot(page, 'playbooks');
  // The same rows in Reports, and a row opens its trades in the Journal.
  await goto(page, 'reports');
  await page.click('#reports-groups button[data-group=criteria]');
  await page.waitForSelector('#reports-table tr.report-row th:text("2 criteria missing")');
  await page.click('#reports-table tr.report-row:has(th:text("Above VWAP: met"))');
  await page.waitForSelector('#view-journal:not([hidden])');
  await page.waitForFunction((id) => {
    const rows = document.querySelectorAll('#journal-table tbody tr');
    return rows.length === 1 && rows[0].dataset.id === id;
  }, ids[0]);
  await page.click('#journal-reset');
});

test('trades chosen by click and shift-click are edited in one request', async () => {
  await goto(page, 'journal');
  await page.click('#bulk-toggle');
  await page.waitForSelector('#bulk-bar:not([hidden]) select[name=grade]');
  const rows = page.locator('#journal-table tbody tr');
  await rows.nth(0).click();
  await rows.nth(2).click({ modifiers: ['Shift'] });
  assert.equal(await page.textContent('#bulk-count'), '3 selected');
  // Choosing a range does not also select the rows' text, and the bar keeps its controls on a line.
  assert.equal(await page.evaluate(() => getSelection().toString()), '');
  const tops = await page.locator('#bulk-bar select[name=grade], #bulk-bar input[name=tag]').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
  assert.equal(new Set(tops).size, 1, `tops: ${tops}`);
  await page.fill('#bulk-bar input[name=tag]', 'A+');
  await page.click('#bulk-bar button:text("Add tag")');
  await page.waitForSelector('.toast:has-text("3 trades updated")');
  await page.selectOption('#bulk-bar select[name=grade]', 'C');
  await page.waitForFunction(async () => {
    const trades = await (await fetch('/api/trades')).json();
    return trades.every((t) => t.review && t.review.grade === 'C');
  });
  const trades = (await pageApi(page, 'GET', '/api/trades')).json;
  assert.ok(trades.every((t) => t.tags.includes('A+')));
  // The dialog opens again once choosing ends.
  await page.click('#bulk-toggle');
  await rows.nth(0).click();
  await page.waitForSelector('#trade-dialog[open]');
  await page.keyboard.press('Escape');
  assert.deepEqual(problems, []);
});

test("the Log walks today's unmarked trades one after another", async () => {
  await addTrades(page, [
    { date: localToday(), time: '09:31', model_type: 'continuation', direction: 'long', pnl: '40', risk_amount: '20' },
    { date: localToday(), time: '09:45', model_type: 'reversal', direction: 'short', pnl: '-20', risk_amount: '20' },
  ]);
  await goto(page, 'log');
  await page.click('#review-walk');
  await page.waitForSelector('#trade-dialog[open] .save-review');
  assert.match(await page.textContent('#trade-dialog-title'), /1 of 2$/);
  await page.click('#trade-dialog .grade-key[data-grade=A]');
  await page.click('#trade-dialog .save-review');
  await page.waitForFunction(() => /2 of 2$/.test(document.querySelector('#trade-dialog-title').textContent));
  await page.waitForSelector('#trade-dialog .save-review');
  await page.click('#trade-dialog .grade-key[data-grade=D]');
  await page.click('#trade-dialog .save-review');
  await page.waitForSelector('.toast:has-text("Today\'s trades are reviewed")');
  assert.equal(await page.locator('#trade-dialog[open]').count(), 0);
  const today = (await pageApi(page, 'GET', `/api/trades?from=${localToday()}&to=${localToday()}`)).json;
  assert.deepEqual(today.map((t) => t.review?.grade).sort(), ['A', 'D']);
  await page.waitForSelector('#review-walk', { state: 'detached' });
});

test("an account's trading day start is set in its edit form", async () => {
  await goto(page, 'accounts');
  await page.click('#account-list li .acc-actions button:text("Edit")');
  await page.fill('#account-list form [name=day_starts_at]', '18:00');
  await page.fill('#account-list form [name=day_time_zone]', 'America/New_York');
  await page.click('#account-list form button[type=submit]');
  await page.waitForSelector('.toast:has-text("Account saved")');
  const id = (await pageApi(page, 'GET', '/api/accounts')).json.active_id;
  const day = (await pageApi(page, 'GET', `/api/accounts/${id}/trading-day`)).json;
  assert.deepEqual(day.trading_day, { starts_at: '18:00', time_zone: 'America/New_York' });
  assert.deepEqual(problems, []);
});
