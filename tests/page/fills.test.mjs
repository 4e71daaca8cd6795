// An imported trade's dialog shows its fills with the running position and
// the platform's figures, and splits the trade after a fill once the P&L of
// both halves has been shown; the trade form reads Treasury prices in 32nds
// and points out a stop on the wrong side. Money by hand: MNQ $2 a point,
// $0.52 a fill.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, goto, screenshot } from './support.mjs';

let page;
pageSession(async (s) => {
  ({ page } = s);
});

const HEADER = '_id,_orderId,_contractId,_timestamp,_tradeDate,_action,_qty,_price,_active,_accountId,Fill ID,Order ID,'
  + 'Timestamp,Date,Account,B/S,Quantity,Price,_priceFormat,_priceFormatType,_tickSize,Contract,Product,'
  + 'Product Description,commission';

function fill(id, utc, buy, qty, price) {
  const date = utc.slice(0, 10);
  const shown = `${utc.slice(5, 7)}/${utc.slice(8, 10)}/${utc.slice(0, 4)} ${utc.slice(11, 19)}`;
  return [id, id + 1000, 4327110, utc, date, buy ? 0 : 1, qty, price, 'true', 53696616, id, id + 1000, shown, date,
    'LFE0001', buy ? ' Buy' : ' Sell', qty, price, -2, 0, 0.25, 'MNQM6', 'MNQ', 'Micro E-mini NASDAQ-100', '0.52'].join(',');
}

test('the dialog lists the fills and splits the trade after saying what it does to both P&Ls', async () => {
  // Buy 2 @ 21000, sell 1 @ 21010, sell 1 @ 21020: gross (10 + 20) x $2 = $60,
  // fees 3 x 0.52 = 1.56, net 58.44.
  const text = [HEADER, fill(101, '2026-06-10 13:31:00.000Z', true, 2, '21000.00'),
    fill(102, '2026-06-10 13:32:00.000Z', false, 1, '21010.00'), fill(103, '2026-06-10 13:33:00.000Z', false, 1, '21020.00')].join('\n') + '\n';
  const imported = await page.evaluate(async (body) => {
    const fd = new FormData();
    fd.append('file', new File([body], 'fills.csv', { type: 'text/csv' }));
    fd.append('model_type', 'reversal');
    return (await fetch('/api/platform-import', { method: 'POST', body: fd })).json();
  }, text);
  assert.equal(imported.imported, 1);

  await goto(page, 'journal');
  const row = page.locator('#journal-table tbody tr.trade-row');
  await row.first().waitFor();
  assert.equal(await row.count(), 1);
  // A risk never set reads as a dash, not 0.00; gross and fees come from the import.
  const cells = await row.first().locator('td').evaluateAll((tds) => tds.map((td) => [td.textContent, getComputedStyle(td).display]));
  const risk = cells.findIndex(([, shown], i) => i > 7 && shown !== 'none');
  assert.equal(cells[risk][0], '—');
  // Gross and fees as imported; in a window narrower than 1600 px they fold away.
  assert.deepEqual(cells.slice(risk + 1, risk + 3), [['+60.00', 'none'], ['1.56', 'none']]);
  await page.setViewportSize({ width: 1700, height: 900 });
  assert.equal(await row.first().locator('td.fold-money').first().evaluate((td) => getComputedStyle(td).display), 'table-cell');
  await page.setViewportSize({ width: 1280, height: 800 });
  await row.first().click();
  const dialog = page.locator('#trade-dialog');
  const fills = dialog.locator('.fills-table tbody tr');
  await fills.nth(2).waitFor();
  const positions = await fills.evaluateAll((rows) => rows.map((r) => r.children[5].textContent));
  assert.deepEqual(positions, ['+2', '+1', 'flat']);
  const figures = await dialog.locator('.fills-figures').textContent();
  assert.match(figures, /Gross\+60\.00/);
  assert.match(figures, /Fees1\.56/);
  assert.match(figures, /Net\+58\.44/);
  assert.match(figures, /ContractMNQ M6/);
  assert.match(figures, /Peak position2/);
  await screenshot(page, 'trade-fills');

  // Cut after the first sale, one contract carried at 21010:
  //   first (21010 - 21000) x 2 x $2 = $40 gross, 1.04 fees, net 38.96;
  //   second (21020 - 21010) x $2 = $20 gross, 0.52 fees, net 19.48.
  await fills.nth(1).locator('button', { hasText: 'Split after' }).click();
  const confirmText = page.locator('#confirm-text');
  await page.locator('#confirm-dialog[open]').waitFor();
  const said = await confirmText.textContent();
  assert.match(said, /net \+58\.44/);
  assert.match(said, /first trade: gross \+40\.00, fees 1\.04, net \+38\.96/);
  assert.match(said, /second: gross \+20\.00, fees 0\.52, net \+19\.48/);
  await page.locator('#confirm-ok').click();
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr.trade-row').length === 2);
  // The dialog shows the first trade again, with its two fills and the carried one.
  await page.waitForFunction(() => document.querySelectorAll('#trade-dialog .fills-table tbody tr').length === 3);
  assert.match(await dialog.locator('.fills-table').textContent(), /carried/);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#trade-dialog').open);
});

test('Treasury prices are typed and shown in 32nds, and a stop on the wrong side is pointed out', async () => {
  await goto(page, 'data');
  await goto(page, 'log');
  const form = page.locator('#log-form-host form.trade-form');
  await page.waitForFunction(() => document.querySelectorAll('#log-form-host datalist option[value="ZN"]').length === 1);
  const field = (name) => form.locator(`[name=${name}]`);
  await field('instrument').fill('ZN');
  await form.locator('input[name=direction][value=long]').check({ force: true });
  await field('contracts').fill('1');
  // 110'16 to 110'21.5: 5.5/32 x $1,000 = $171.875 gross.
  await field('entry_price').fill("110'16");
  await field('exit_price').fill('110-215');
  assert.equal(await form.locator('.pnl-calc').getAttribute('data-gross'), '171.875');
  await field('stop_price').fill("110'20");
  assert.match(await form.locator('.stop-msg').textContent(), /wrong side/);
  assert.equal(await field('stop_price').getAttribute('aria-invalid'), 'true');
  await field('stop_price').fill("110'08");
  assert.equal(await form.locator('.stop-msg').textContent(), '');
  // 8/32 x $1,000 = $250 to the stop, and the fees of the profile (none here).
  assert.equal(await field('risk_amount').inputValue(), '250.00');
  await form.locator('button[type=submit]').click();
  await goto(page, 'journal');
  const row = page.locator('#journal-table tbody tr.trade-row', { hasText: 'ZN' });
  await row.first().waitFor();
  assert.match(await row.first().textContent(), /110'16/);
});
