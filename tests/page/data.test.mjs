// Export and import through the page, a large journal shown in chunks, and
// the refusals of the server reported where they arise.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  pageSession, pageApi, addTrades, screenshot, goto, forgiveFailedLoad, XSS, PNG_BASE64,
} from './support.mjs';

let page;
let problems;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovra-page-data-'));
pageSession(async (s) => {
  ({ page, problems } = s);
});
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

const counters = async () => {
  await page.locator('#import-result:not([hidden])').waitFor();
  const out = {};
  for (const dd of await page.locator('#import-result dd').all()) out[await dd.getAttribute('data-key')] = Number((await dd.textContent()).replace(/,/g, ''));
  return out;
};

async function importFile(file) {
  await goto(page, 'data');
  await page.locator('#import-file').setInputFiles(file);
  await page.locator('#import-button').click();
}

function writeDoc(name, doc) {
  const file = path.join(tmp, name);
  fs.writeFileSync(file, typeof doc === 'string' ? doc : JSON.stringify(doc));
  return file;
}

let exported;

test('the export downloads the whole journal, and importing it again skips every record', async () => {
  await addTrades(page, [{ date: '2024-02-01', pnl: '50' }]);
  await page.evaluate(async (b64) => {
    const fd = new FormData();
    fd.append('date', '2024-02-02');
    fd.append('pnl', '-20');
    fd.append('images', new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'chart.png', { type: 'image/png' }));
    await fetch('/api/trades', { method: 'POST', body: fd });
  }, PNG_BASE64);

  await goto(page, 'data');
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#export-link').click()]);
  assert.equal(download.suggestedFilename(), 'kovra_export.kovra');
  exported = path.join(tmp, 'export.kovra');
  await download.saveAs(exported);
  const doc = JSON.parse(fs.readFileSync(exported, 'utf8'));
  assert.equal(doc.app, 'Kovra Journal');
  assert.equal(doc.trade_count, 2);
  assert.equal(doc.trades[1].images[0].data, PNG_BASE64);

  await importFile(exported);
  assert.deepEqual(await counters(), { imported: 0, skipped: 2, rejected: 0, accounts_imported: 0, accounts_skipped: 1 });
  assert.match(await page.locator('#import-msg').textContent(), /Import of export\.kovra finished/);
  await screenshot(page, 'data-import');
});

test('a large import is counted, and its journal is shown a chunk at a time', async () => {
  const account = { id: 'a0000000-0000-4000-8000-000000000001', name: `Imported ${XSS}`, starting_balance: 10000 };
  const trades = Array.from({ length: 3000 }, (_, i) => ({
    id: `b0000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    date: `2023-${String(1 + (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`,
    time: '10:00', model_type: i % 2 ? 'reversal' : 'continuation', direction: 'long',
    pnl: (i % 7) * 10 - 30, risk_amount: 50, account_id: account.id, notes: XSS, tags: 'bulk',
  }));
  trades.push({ id: 'c0000000-0000-4000-8000-000000000000', model_type: 'scalp', direction: 'long' });
  await importFile(writeDoc('large.kovra', { app: 'Kovra Journal', accounts: [account], trades }));
  assert.deepEqual(await counters(), { imported: 3000, skipped: 0, rejected: 1, accounts_imported: 1, accounts_skipped: 0 });
  assert.deepEqual(await page.locator('#account-select option').allTextContents(), ['Main Account', `Imported ${XSS}`]);

  await page.locator('#all-accounts').check();
  await goto(page, 'journal');
  await page.locator('#journal-filters [name=limit]').selectOption('0');
  await page.waitForFunction(() => /3,002 trades/.test(document.querySelector('#journal-count').textContent));
  const rows = () => page.locator('#journal-table tbody tr').count();
  const first = await rows();
  assert.ok(first > 0 && first < 3002, `the first chunk holds ${first} rows`);
  await page.locator('#journal-more').scrollIntoViewIfNeeded();
  await page.waitForFunction((n) => document.querySelectorAll('#journal-table tbody tr').length > n, first);
  await screenshot(page, 'journal-large');
  await page.locator('#all-accounts').uncheck();

  // Brotli at httplib's quality would hold a large answer back for a second.
  const [listing] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/trades?all_accounts=1')),
    page.evaluate(() => fetch('/api/trades?all_accounts=1').then((r) => r.text())),
  ]);
  const encoding = listing.headers()['content-encoding'];
  assert.ok(encoding === undefined || encoding === 'gzip', `the listing came ${encoding}-encoded`);
});

test('refused imports and oversized uploads are reported in plain words', async () => {
  await goto(page, 'data');
  await page.locator('#import-file').setInputFiles([]);
  await page.locator('#import-button').click();
  await page.locator('#import-msg.error', { hasText: 'Choose a .kovra file first.' }).waitFor();

  await importFile(writeDoc('array.kovra', '[1, 2]'));
  await page.locator('#import-msg.error', { hasText: 'Not a valid Kovra Journal export file' }).waitFor();
  forgiveFailedLoad(problems, /\/api\/import\)$/);
  await importFile(writeDoc('broken.kovra', '{"app": "Kovra Journal", '));
  await page.locator('#import-msg.error', { hasText: 'Invalid file format' }).waitFor();
  forgiveFailedLoad(problems, /\/api\/import\)$/);

  // A screenshot over the request limit gets the server's HTML 413 page.
  const big = path.join(tmp, 'huge.png');
  fs.writeFileSync(big, Buffer.alloc(53 * 1024 * 1024));
  await goto(page, 'log');
  const form = page.locator('#log-form-host form.trade-form');
  await form.locator('input[type=file]').setInputFiles(big);
  await form.locator('[name=pnl]').fill('10');
  await form.getByRole('button', { name: 'Log trade' }).click();
  await form.locator('.msg.error', { hasText: 'The file is too large' }).waitFor({ timeout: 30000 });
  forgiveFailedLoad(problems, /\/api\/trades\)$/);
  assert.equal((await pageApi(page, 'GET', '/api/trades')).json.length, 2, 'nothing was stored');
  await screenshot(page, 'log-too-large');
});

test('no markup ran, no policy was broken and no other error was logged', async () => {
  assert.equal(await page.evaluate(() => window.__xss), 0);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.deepEqual(problems, []);
});
