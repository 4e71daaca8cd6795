// A platform file dropped on the Data view: the preview marks the trade the
// journal already holds, the import stores the new one, and the Journal
// shows both as ordinary trades.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, goto, screenshot } from './support.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
});

const HEADER = '_id,_orderId,_contractId,_timestamp,_tradeDate,_action,_qty,_price,_active,_accountId,Fill ID,Order ID,'
  + 'Timestamp,Date,Account,B/S,Quantity,Price,_priceFormat,_priceFormatType,_tickSize,Contract,Product,'
  + 'Product Description,commission';

function fill(id, utc, buy, qty, price, contract = 'MNQM6', root = 'MNQ') {
  const date = utc.slice(0, 10);
  const shown = `${utc.slice(5, 7)}/${utc.slice(8, 10)}/${utc.slice(0, 4)} ${utc.slice(11, 19)}`;
  return [id, id + 1000, 4327110, utc, date, buy ? 0 : 1, qty, price, 'true', 53696616, id, id + 1000, shown, date,
    'LFE0001', buy ? ' Buy' : ' Sell', qty, price, -2, 0, 0.25, contract, root, 'Micro E-mini NASDAQ-100', '0.52'].join(',');
}

const FIRST = [fill(101, '2026-06-10 13:31:00.000Z', true, 2, '21000.00'), fill(102, '2026-06-10 13:35:00.000Z', false, 2, '21010.00')];
const SECOND = [fill(103, '2026-06-10 15:00:00.000Z', false, 1, '21050.00'), fill(104, '2026-06-10 15:04:00.000Z', true, 1, '21060.00')];
const fileText = (lines) => [HEADER, ...lines].join('\r\n') + '\r\n';

test('a dropped platform file is previewed with its duplicate marked, imported, and shown in the Journal', async () => {
  // An earlier export of the same account already brought in the first trade.
  const first = await page.evaluate(async (text) => {
    const fd = new FormData();
    fd.append('file', new File([text], 'fills-monday.csv', { type: 'text/csv' }));
    fd.append('model_type', 'continuation');
    const res = await fetch('/api/platform-import', { method: 'POST', body: fd });
    return res.json();
  }, fileText(FIRST));
  assert.equal(first.imported, 1);

  await goto(page, 'log');
  await page.click('#pimport-shortcut');
  await page.waitForSelector('#view-data:not([hidden])');
  await page.evaluate((text) => {
    const dt = new DataTransfer();
    dt.items.add(new File([text], 'fills-week.csv', { type: 'text/csv' }));
    const zone = document.querySelector('#pimport-drop');
    zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, fileText([...FIRST, ...SECOND]));

  const rows = page.locator('#pimport-trades tbody tr');
  await page.locator('#pimport-preview:not([hidden])').waitFor();
  assert.equal(await rows.count(), 2);
  assert.equal(await rows.nth(0).getAttribute('data-duplicate'), '1');
  assert.match(await rows.nth(0).textContent(), /Already in the journal/);
  assert.equal(await rows.nth(1).getAttribute('data-duplicate'), '0');
  assert.match(await rows.nth(1).textContent(), /MNQ M6/);
  assert.match(await rows.nth(1).textContent(), /Short/);
  assert.match(await page.locator('#pimport-summary').textContent(), /fills-week\.csv — Tradovate — Fills\. 2 trades, 1 to import, 1 already/);
  await screenshot(page, 'platform-import-preview');

  // The model is required before anything is sent.
  await page.click('#pimport-button');
  assert.match(await page.locator('#pimport-msg').textContent(), /Choose the model/);
  await page.selectOption('#pimport-model', 'reversal');
  await page.fill('#pimport-tags', 'platform');
  await page.click('#pimport-button');
  await page.locator('#pimport-result:not([hidden])').waitFor();
  const counts = {};
  for (const dd of await page.locator('#pimport-result dd').all()) counts[await dd.getAttribute('data-key')] = Number(await dd.textContent());
  assert.deepEqual(counts, { imported: 1, duplicates: 1, open_positions: 0, skipped: 0 });
  // After the import both rows are already in the journal.
  await page.waitForFunction(() => document.querySelectorAll('#pimport-trades tbody tr[data-duplicate="1"]').length === 2);

  await goto(page, 'journal');
  const journal = page.locator('#journal-table tbody tr');
  await journal.first().waitFor();
  assert.equal(await journal.count(), 2);
  const text = await page.locator('#journal-table tbody').textContent();
  assert.match(text, /MNQ/);
  assert.match(text, /platform/);
  await screenshot(page, 'platform-import-journal');
  assert.deepEqual(problems, []);
});

test('an instrument the journal does not know is named, added in place, and its trade then shown', async () => {
  const lines = [fill(301, '2026-06-11 14:00:00.000Z', true, 1, '100.00', 'ZZZM6', 'ZZZ'),
    fill(302, '2026-06-11 14:02:00.000Z', false, 1, '102.50', 'ZZZM6', 'ZZZ')];
  await goto(page, 'data');
  await page.locator('#pimport-file').setInputFiles({ name: 'zzz.csv', mimeType: 'text/csv', buffer: Buffer.from(fileText(lines)) });
  const row = page.locator('.pimport-unknown-row[data-root="ZZZ"]');
  await row.waitFor();
  // Its trade is shown greyed, not hidden.
  assert.equal(await page.locator('#pimport-trades tbody tr').count(), 1);
  assert.equal(await page.locator('#pimport-trades tbody tr.pimport-unknown-trades').textContent(), '1 trade of ZZZ: add ZZZ to import it.');
  assert.equal(await page.locator('#pimport-button').isDisabled(), true);
  await row.locator('input').nth(0).fill('0.5');
  await row.locator('input').nth(1).fill('10');
  await row.locator('button').click();
  await page.waitForFunction(() => document.querySelectorAll('#pimport-trades tbody tr:not(.pimport-unknown-trades)').length === 1);
  assert.equal(await page.locator('.pimport-unknown-row').count(), 0);
  const text = await page.locator('#pimport-trades tbody tr').first().textContent();
  assert.match(text, /ZZZ M6/);
  assert.match(text, /\+25\.00/);
  assert.equal(await page.locator('#pimport-button').isDisabled(), false);
  assert.deepEqual(problems, []);
});

test('Import clicked straight after editing the time zone imports, though leaving the field refreshes the preview', async () => {
  const lines = [fill(401, '2026-06-12 14:00:00.000Z', true, 1, '21000.00'), fill(402, '2026-06-12 14:03:00.000Z', false, 1, '21004.00')];
  await goto(page, 'data');
  await page.selectOption('#pimport-model', 'continuation');
  await page.locator('#pimport-file').setInputFiles({ name: 'friday.csv', mimeType: 'text/csv', buffer: Buffer.from(fileText(lines)) });
  await page.waitForFunction(() => document.querySelector('#pimport-trades tbody tr[data-duplicate="0"]') && !document.querySelector('#pimport-button').disabled);
  await page.click('#pimport-zone', { clickCount: 3 });
  await page.keyboard.type('Europe/Berlin');
  await page.click('#pimport-button');
  await page.locator('#pimport-result:not([hidden])').waitFor();
  assert.equal(await page.locator('#pimport-result dd[data-key="imported"]').textContent(), '1');
  assert.deepEqual(problems, []);
});

test('a file of two accounts maps each to a journal account, totals what it imports, and keeps Net in view at 1024 px', async () => {
  // Sim101 long 1 MES 7000 -> 7002: +10.00, fees 1.24, net 8.76; FUND1 long 1 MES 7001 -> 7000: -5.00,
  // fees 1.24, net -6.24. Totals: gross +5.00, fees 2.48, net +2.52.
  const head = 'Instrument,Action,Quantity,Price,Time,ID,E/X,Position,Order ID,Name,Commission,Rate,Account,Connection,';
  const text = [head,
    'MES 06-26,Buy,1,7000.00,6/15/2026 9:30:00 AM,1,Entry,1 L,1,Entry,$0.62,1,Sim101,Sim,',
    'MES 06-26,Buy,1,7001.00,6/15/2026 9:31:00 AM,2,Entry,-,2,Entry,$0.62,1,FUND1,Live,',
    'MES 06-26,Sell,1,7002.00,6/15/2026 9:40:00 AM,3,Exit,-,3,Exit,$0.62,1,Sim101,Sim,',
    'MES 06-26,Sell,1,7000.00,6/15/2026 9:41:00 AM,4,Exit,-,4,Exit,$0.62,1,FUND1,Live,'].join('\n') + '\n';
  await page.setViewportSize({ width: 1024, height: 800 });
  await goto(page, 'data');
  await page.selectOption('#pimport-model', 'continuation');
  await page.locator('#pimport-file').setInputFiles({ name: 'executions.csv', mimeType: 'text/csv', buffer: Buffer.from(text) });
  await page.waitForFunction(() => document.querySelectorAll('#pimport-trades tbody tr').length === 2);
  assert.match(await page.locator('#pimport-summary').textContent(), /NinjaTrader 8 — Executions\. 2 trades, 2 to import/);
  assert.match(await page.locator('#pimport-zone-line').textContent(), /states no zone/);
  const rows = page.locator('#pimport-trades tbody tr');
  assert.match(await rows.nth(0).locator('td').first().textContent(), /Sim101/);
  assert.match(await rows.nth(1).locator('td').first().textContent(), /FUND1/);
  const totals = page.locator('#pimport-trades tfoot tr');
  assert.match(await totals.textContent(), /2 trades to import/);
  assert.match(await totals.textContent(), /\+5\.00.*2\.48.*\+2\.52/);
  // Headers of numbers stand right, over their numbers.
  assert.equal(await page.locator('#pimport-trades th', { hasText: 'Net' }).evaluate((e) => getComputedStyle(e).textAlign), 'right');
  // Net and the status stay inside the card at this width.
  const fits = await page.evaluate(() => {
    const card = document.querySelector('#pimport-trades').closest('.table-card').getBoundingClientRect();
    const cells = [...document.querySelectorAll('#pimport-trades thead th')];
    const net = cells.find((c) => c.textContent === 'Net').getBoundingClientRect();
    const status = cells.find((c) => c.textContent === 'Status').getBoundingClientRect();
    return net.right <= card.right + 1 && status.right <= card.right + 1 && status.width > 0;
  });
  assert.equal(fits, true);
  // FUND1 goes to a new account made by the import; the page says 1 trade.
  assert.equal(await page.locator('.pimport-account-row span').first().textContent(), 'FUND1: 1 trade');
  const fund = page.locator('#pimport-accounts select[data-file-account="FUND1"]');
  await fund.selectOption('__new__');
  await page.click('#pimport-button');
  await page.locator('#pimport-result:not([hidden])').waitFor();
  assert.equal(await page.locator('#pimport-result dd[data-key="imported"]').textContent(), '2');
  const accounts = await page.evaluate(async () => (await (await fetch('/api/accounts')).json()).accounts.map((a) => a.name));
  assert.ok(accounts.includes('FUND1'));
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.deepEqual(problems, []);
});

test('an account\'s fee profile is edited in Accounts, by root symbol', async () => {
  await goto(page, 'accounts');
  const first = page.locator('#account-list li').first();
  await first.getByRole('button', { name: 'Fees' }).click();
  const form = page.locator('.fees-form');
  await form.waitFor();
  await form.getByRole('button', { name: 'Add a root' }).click();
  await form.locator('.fee-row [name=root]').last().fill('mnq');
  await form.locator('.fee-row [name=fee_per_side]').last().fill('0.52');
  await form.getByRole('button', { name: 'Save fees' }).click();
  await page.locator('.fees-form').waitFor({ state: 'detached' });
  const fees = await page.evaluate(async () => {
    const { accounts } = await (await fetch('/api/accounts')).json();
    return (await (await fetch(`/api/accounts/${accounts[0].id}/fees`)).json()).fees;
  });
  assert.deepEqual(fees, [{ root: 'MNQ', fee_per_side: 0.52 }]);
  assert.deepEqual(problems, []);
});
