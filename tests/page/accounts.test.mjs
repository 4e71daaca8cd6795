// Accounts through the page: create, edit, reorder by dragging and by
// keyboard, switch, the all-accounts view, and deletion with its warning.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageSession, pageApi, addTrades, screenshot, goto, forgiveFailedLoad, XSS,
} from './support.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
  await goto(page, 'accounts');
});

const SWING = `Swing ${XSS}`;

async function accounts() {
  const r = await pageApi(page, 'GET', '/api/accounts');
  assert.equal(r.status, 200, r.text);
  return r.json;
}

const names = async () => (await accounts()).accounts.map((a) => a.name);
const shownNames = () => page.locator('#account-list .acc-name strong').allTextContents();
const item = (name) => page.locator('#account-list li', { has: page.locator('.acc-name strong', { hasText: name }) });

async function createAccount(name, balance, limit) {
  const form = page.locator('#account-create');
  await form.locator('[name=name]').fill(name);
  await form.locator('[name=starting_balance]').fill(balance);
  await form.locator('[name=daily_loss_limit]').fill(limit);
  await form.getByRole('button', { name: 'Create account' }).click();
}

test('accounts are created with their figures, and a refusal of the server is shown as its message', async () => {
  await createAccount('   ', '1000', '0');
  await page.locator('#accounts-msg.error', { hasText: 'Account name is required' }).waitFor();
  forgiveFailedLoad(problems, /\/api\/accounts\)$/);

  await createAccount(SWING, '25000', '300');
  await page.waitForFunction(() => document.querySelectorAll('#account-list li').length === 2);
  await createAccount('Prop B', '100000', '0');
  await page.waitForFunction(() => document.querySelectorAll('#account-list li').length === 3);
  assert.equal(await page.locator('#accounts-msg').textContent(), '');

  assert.deepEqual(await names(), ['Main Account', SWING, 'Prop B']);
  assert.deepEqual(await shownNames(), ['Main Account', SWING, 'Prop B']);
  const swing = (await accounts()).accounts[1];
  assert.deepEqual([swing.starting_balance, swing.daily_loss_limit], [25000, 300]);
  assert.match(await item('Swing').textContent(), /Start 25,000\.00 · Daily limit 300\.00 · 0 trades/);
  assert.deepEqual(await page.locator('#account-select option').allTextContents(), ['Main Account', SWING, 'Prop B']);
  await screenshot(page, 'accounts');
});

test('an account is edited in place', async () => {
  await item('Prop B').getByRole('button', { name: 'Edit' }).click();
  const form = page.locator('#account-list form');
  await form.locator('[name=name]').fill('Prop C');
  await form.locator('[name=daily_loss_limit]').fill('250');
  await form.getByRole('button', { name: 'Save' }).click();
  await page.waitForSelector('.toast:has-text("Account saved")');
  const prop = (await accounts()).accounts.find((a) => a.name === 'Prop C');
  assert.deepEqual([prop.starting_balance, prop.daily_loss_limit], [100000, 250]);
});

test('accounts are reordered by dragging and by the move buttons, and the order is stored', async () => {
  await item('Prop C').locator('.handle').dragTo(item('Main Account'), { targetPosition: { x: 20, y: 4 } });
  await page.waitForFunction(() => document.querySelector('#account-list li .acc-name strong')?.textContent === 'Prop C');
  await page.waitForTimeout(100);
  assert.deepEqual(await names(), ['Prop C', 'Main Account', SWING]);

  await item('Prop C').getByRole('button', { name: 'Move Prop C down' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#account-list li .acc-name strong')[1]?.textContent === 'Prop C');
  assert.deepEqual(await names(), ['Main Account', 'Prop C', SWING]);
  assert.deepEqual(await shownNames(), ['Main Account', 'Prop C', SWING]);
});

test('switching accounts changes what the page shows, and the all-accounts view spans them', async () => {
  await addTrades(page, [{ date: '2024-05-02', pnl: '100', tags: 'main-only' }]);
  await item('Swing').getByRole('button', { name: 'Switch to' }).click();
  await page.waitForSelector('#account-list li.is-active:has-text("Swing")');
  assert.equal((await accounts()).active_id, (await accounts()).accounts.find((a) => a.name === SWING).id);
  assert.equal(await page.locator('#account-select').inputValue(), (await accounts()).active_id);
  await addTrades(page, [
    { date: '2024-05-03', pnl: '-40', notes: XSS },
    { date: '2024-05-04', pnl: '70' },
  ]);

  await goto(page, 'journal');
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 2);
  await page.locator('#all-accounts').check();
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 3);
  assert.match(await page.locator('#journal-count').textContent(), /all accounts/);
  assert.deepEqual(await page.locator('#journal-table .acct-hint').allTextContents(), [SWING, SWING, 'Main Account']);

  // A trade of another account can be seen but not changed from here: the
  // detail offers to switch to its account instead.
  const main = (await accounts()).accounts.find((a) => a.name === 'Main Account');
  await page.locator('#journal-table tbody tr', { hasText: 'main-only' }).click();
  const dlg = page.locator('#trade-dialog');
  assert.equal(await dlg.getByRole('button', { name: 'Edit' }).count(), 0);
  await dlg.getByRole('button', { name: 'Switch to Main Account to change it' }).click();
  await dlg.getByRole('button', { name: 'Edit' }).waitFor();
  assert.equal((await accounts()).active_id, main.id);
  await page.keyboard.press('Escape');

  await goto(page, 'stats');
  await page.waitForFunction(() => /All accounts/.test(document.querySelector('#view-stats').textContent));
  await page.locator('#all-accounts').uncheck();

  // The header switch.
  const swing = (await accounts()).accounts.find((a) => a.name === SWING);
  await page.locator('#account-select').selectOption(swing.id);
  await page.waitForSelector('.toast:has-text("Active account: Swing")');
  assert.equal((await accounts()).active_id, swing.id);
  await page.locator('#account-select').selectOption(main.id);
  await page.waitForSelector('.toast:has-text("Active account: Main Account")');
  assert.equal((await accounts()).active_id, main.id);
  await goto(page, 'log');
  await page.waitForFunction(() => /Main Account/.test(document.querySelector('#session-bar').textContent));
});

test('deleting an account warns what goes with it, and cancelling keeps it', async () => {
  await goto(page, 'accounts');
  await item('Swing').getByRole('button', { name: 'Delete' }).click();
  assert.match(await page.locator('#confirm-title').textContent(), /Delete account “Swing <img src=x onerror=alert\(1\)>”\?/);
  assert.match(await page.locator('#confirm-text').textContent(), /its 2 trades and all of their screenshots/);
  assert.equal(await page.locator('#confirm-ok').textContent(), 'Delete account and 2 trades');
  await screenshot(page, 'accounts-delete-confirm');
  await page.locator('#confirm-cancel').click();
  assert.equal((await names()).length, 3);

  await item('Swing').getByRole('button', { name: 'Delete' }).click();
  await page.locator('#confirm-ok').click();
  await page.waitForSelector('.toast:has-text("Account deleted")');
  assert.deepEqual(await names(), ['Main Account', 'Prop C']);
  assert.deepEqual(await shownNames(), ['Main Account', 'Prop C']);
  const all = (await pageApi(page, 'GET', '/api/trades?all_accounts=1')).json;
  assert.deepEqual(all.map((t) => t.tags), ['main-only'], "the deleted account's trades are gone with it");
});

test('no markup ran, no policy was broken and no other error was logged', async () => {
  assert.equal(await page.evaluate(() => window.__xss), 0);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.deepEqual(problems, []);
});
