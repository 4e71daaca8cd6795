// The desk and the trading day through the page: rules set in Accounts, the
// loss allowed today falling as losing trades are logged, with the warning
// and then the breach, and a day's plan written from the Log view and found
// again, and edited, in the calendar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, pageApi, screenshot, goto, forgiveFailedLoad, XSS, localToday } from './support.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
});

async function logLoss(pnl) {
  const form = page.locator('#log-form-host form.trade-form');
  await form.locator('[name=pnl]').fill(pnl);
  await form.locator('[name=risk_amount]').fill('400');
  await form.getByRole('button', { name: 'Log trade' }).click();
}

test('rules set in Accounts drive the desk, and a losing trade lowers the loss allowed today with a warning', async () => {
  await goto(page, 'accounts');
  await page.locator('#account-list li').first().getByRole('button', { name: 'Rules' }).click();
  const form = page.locator('#account-list form.rules-form');
  await form.locator('[name=kind]').selectOption('evaluation');
  await form.locator('[name=max_drawdown]').fill('1000');
  await form.locator('[name=drawdown_mode]').selectOption('end_of_day');
  await form.locator('[name=daily_loss_limit]').fill('2000');
  await form.locator('[name=profit_target]').fill('3000');
  // The server's refusal is shown, and nothing is stored.
  await form.locator('[name=consistency_pct]').fill('150');
  await form.getByRole('button', { name: 'Save rules' }).click();
  await form.locator('.msg.error', { hasText: 'consistency_pct out of range' }).waitFor();
  forgiveFailedLoad(problems, /\/rules\)$/);
  const id = (await pageApi(page, 'GET', '/api/accounts')).json.active_id;
  assert.equal((await pageApi(page, 'GET', `/api/accounts/${id}/rules`)).json.has_rules, false);
  await form.locator('[name=consistency_pct]').fill('');
  await form.getByRole('button', { name: 'Save rules' }).click();
  await page.waitForSelector('.toast:has-text("Rules saved")');
  assert.equal(await page.locator('#account-list .acc-rules').first().textContent(),
    'Evaluation · drawdown 1,000.00 end-of-day trailing · target 3,000.00');
  const rules = (await pageApi(page, 'GET', `/api/accounts/${id}/rules`)).json;
  assert.deepEqual([rules.has_rules, rules.kind, rules.max_drawdown, rules.drawdown_mode, rules.profit_target, rules.daily_loss_limit, rules.consistency_pct],
    [true, 'evaluation', 1000, 'end_of_day', 3000, 2000, 0]);

  await goto(page, 'log');
  const bar = page.locator('#session-bar');
  const allowed = bar.locator('[data-desk=loss-allowed] .v');
  await allowed.filter({ hasText: /^1,000\.00$/ }).waitFor();
  assert.equal(await bar.locator('[data-desk=target] .v').textContent(), '0.00 / 3,000.00');
  assert.equal(await bar.locator('.desk-notes').count(), 0);
  assert.doesNotMatch(await bar.getAttribute('class'), /near|over/);

  // 800 of the 1,000 to the floor gone: 200 left, less than the 1,200 left
  // of the daily limit, and past 75% of the drawdown.
  await logLoss('-800');
  await allowed.filter({ hasText: /^200\.00$/ }).waitFor();
  assert.equal(await bar.locator('[data-desk=floor] .v').textContent(), '200.00');
  assert.match(await bar.getAttribute('class'), /\bnear\b/);
  assert.equal(await bar.locator('.desk-notes').textContent(), 'Near the drawdown floor: only 200.00 left.');
  await screenshot(page, 'desk-warning');

  // The next loss reaches the floor.
  await logLoss('-250');
  await allowed.filter({ hasText: /^0\.00$/ }).waitFor();
  assert.match(await bar.getAttribute('class'), /\bover\b/);
  assert.match(await bar.locator('.desk-notes').textContent(), /maximum drawdown was broken/);
  assert.deepEqual(problems, []);
});

test("today's plan is one click away in the Log view, and the day's entry is found and edited in the calendar", async () => {
  await goto(page, 'log');
  await page.locator('#todays-plan').click();
  const dialog = page.locator('#day-dialog');
  await dialog.waitFor();
  const plan = `Wait for the open ${XSS}\nonly A+ setups`;
  await dialog.locator('[name=plan]').fill(plan);
  await dialog.locator('[name=mood]').selectOption('4');
  await dialog.locator('[name=tags]').fill(`focus, ${XSS}`);
  await dialog.getByRole('button', { name: 'Save day' }).click();
  await page.locator('#session-bar .plan-peek').waitFor();
  assert.equal(await page.locator('#session-bar .plan-peek').textContent(), `Wait for the open ${XSS}`);
  assert.equal(await page.locator('#todays-plan').textContent(), "Today's plan");

  await goto(page, 'calendar');
  const cell = page.locator(`#cal-body .day[data-date="${localToday()}"]`);
  await cell.locator('.dmark.entry').waitFor();
  // The losses of the first test broke the drawdown today.
  assert.equal(await cell.locator('.dmark.broken').count(), 1);
  assert.match(await cell.getAttribute('aria-label'), /rule broken: Max drawdown · journal entry$/);
  await cell.click();
  const editor = page.locator('#cal-day-entry form.day-form');
  await editor.waitFor();
  assert.equal(await editor.locator('[name=plan]').inputValue(), plan);
  assert.equal(await editor.locator('[name=mood]').inputValue(), '4');
  assert.equal(await editor.locator('[name=tags]').inputValue(), `focus, ${XSS}`);
  assert.equal(await page.locator('#cal-day-list .mini-trade').count(), 2, 'the entry stands beside the day\'s trades');

  await editor.locator('[name=review]').fill('Stopped at the floor <b>as planned</b>');
  await editor.locator('[name=discipline]').selectOption('2');
  await editor.getByRole('button', { name: 'Save day' }).click();
  await page.waitForFunction(async (d) => (await (await fetch(`/api/days/${d}`)).json()).discipline === 2, localToday());
  const day = (await pageApi(page, 'GET', `/api/days/${localToday()}`)).json;
  assert.deepEqual([day.plan, day.review, day.mood, day.discipline, day.tags],
    [plan, 'Stopped at the floor <b>as planned</b>', 4, 2, `focus, ${XSS}`]);
  await screenshot(page, 'desk-calendar-day');

  assert.equal(await page.evaluate(() => window.__xss), 0);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.deepEqual(problems, []);
});
