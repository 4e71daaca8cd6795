// The trade form with the instrument table: the instrument field offers the
// table's roots, the P&L fills itself from the prices with the account's fees
// until the user types one, a stop price fills the risk, and the Journal shows
// prices with their tick's decimals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, pageApi, goto, screenshot } from './support.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
});

const form = () => page.locator('#log-form-host form.trade-form');
const field = (name) => form().locator(`[name=${name}]`);

async function openLog() {
  await goto(page, 'data');
  await goto(page, 'log');
  await page.waitForFunction(() => document.querySelectorAll('#log-form-host datalist option[value="6E"]').length === 1);
}

async function enter({ instrument, direction, entry, exit, contracts }) {
  await field('instrument').fill(instrument);
  await form().locator(`input[name=direction][value=${direction}]`).check({ force: true });
  await field('contracts').fill(contracts);
  await field('entry_price').fill(entry);
  await field('exit_price').fill(exit);
}

test('the P&L is filled from the prices for MNQ, MES, CL, GC, ZN and 6E, fees of both sides taken off', async () => {
  const accounts = (await pageApi(page, 'GET', '/api/accounts')).json;
  const fees = [['MNQ', 0.52], ['MES', 0.91], ['CL', 2.25], ['GC', 2.4], ['ZN', 1.1], ['6E', 1.62]];
  const put = await pageApi(page, 'PUT', `/api/accounts/${accounts.active_id}/fees`, { fees: fees.map(([root, fee_per_side]) => ({ root, fee_per_side })) });
  assert.equal(put.status, 200, put.text);
  await openLog();
  const cases = [
    // instrument, direction, entry, exit, contracts, P&L, gross, fees
    ['MNQ', 'long', '21500.25', '21512.75', '2', '47.92', '50', '2.08'],
    ['MES', 'short', '6092.75', '6089', '3', '50.79', '56.25', '5.46'],
    ['CL', 'long', '71.23', '71.05', '1', '-184.50', '-180', '4.5'],
    ['GC', 'short', '2650.3', '2645.1', '2', '1030.40', '1040', '9.6'],
    ['ZN', 'long', '110.515625', '110.59375', '1', '75.925', '78.125', '2.2'],
    ['6E', 'long', '1.08465', '1.08515', '2', '118.52', '125', '6.48'],
    ['MNQZ5', 'short', '21512.75', '21500.25', '1', '23.96', '25', '1.04'],
  ];
  for (const [instrument, direction, entry, exit, contracts, pnl, gross, feesTaken] of cases) {
    await enter({ instrument, direction, entry, exit, contracts });
    assert.equal(await field('pnl').inputValue(), pnl, instrument);
    const calc = form().locator('.pnl-calc');
    assert.deepEqual([await calc.getAttribute('data-gross'), await calc.getAttribute('data-fees')], [gross, feesTaken], instrument);
  }
  // The outcome follows the filled P&L as it follows a typed one.
  assert.equal(await field('outcome').inputValue(), 'win');
  await screenshot(page, 'entry-filled');
});

test('a typed P&L is kept, a stop price fills the risk, and an unknown instrument leaves both alone', async () => {
  await enter({ instrument: 'MNQ', direction: 'long', entry: '21500.25', exit: '21512.75', contracts: '2' });
  await field('pnl').fill('40');
  await field('exit_price').fill('21520');
  assert.equal(await field('pnl').inputValue(), '40');
  await field('stop_price').fill('21490.25');
  assert.equal(await field('risk_amount').inputValue(), '42.08');
  assert.match(await form().locator('.r-preview').textContent(), /0\.95R/);
  await field('risk_amount').fill('50');
  await field('stop_price').fill('21495.25');
  assert.equal(await field('risk_amount').inputValue(), '22.08', 'a new stop is the newer wish');

  await field('instrument').fill('XYZ');
  await field('exit_price').fill('21530');
  assert.equal(await field('pnl').inputValue(), '40');
  assert.match(await form().locator('.pnl-calc').textContent(), /Not in the instrument table/);
});

test('the logged trade is stored as typed and listed with its tick decimals', async () => {
  await page.evaluate(() => document.querySelector('#log-form-host form.trade-form').kovra.reset());
  await enter({ instrument: 'MES', direction: 'short', entry: '6092.75', exit: '6089', contracts: '3' });
  await form().locator('button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('#log-form-host [name=entry_price]').value === '');
  assert.equal(await field('pnl').inputValue(), '', 'a new trade starts empty');
  const trades = (await pageApi(page, 'GET', '/api/trades')).json;
  assert.equal(trades.length, 1);
  assert.deepEqual([trades[0].instrument, trades[0].entry_price, trades[0].exit_price, trades[0].pnl, trades[0].contracts],
    ['MES', 6092.75, 6089, 50.79, 3]);
  await goto(page, 'journal');
  await page.waitForSelector('#journal-table tbody tr');
  const cells = await page.locator('#journal-table tbody tr').first().locator('td').allTextContents();
  assert.ok(cells.includes('6,092.75') && cells.includes('6,089.00'), cells.join(' | '));
  assert.deepEqual(problems, []);
});
