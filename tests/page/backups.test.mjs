// The backups of the Data view: listed with their figures, checked, and
// restored into a fresh program, whose journal then looks as it was.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  pageSession, pageApi, addTrades, screenshot, goto, startServer, openPage, PNG_BASE64,
} from './support.mjs';

let session;
let page;
let problems;
session = pageSession(async (s) => {
  ({ page, problems } = s);
});

// Polls the listing until latest.kovra holds `trades` trades.
async function waitForBackup(p, trades) {
  for (let i = 0; i < 100; i++) {
    const r = await pageApi(p, 'GET', '/api/backups');
    const latest = r.json.backups.find((b) => b.name === 'latest.kovra');
    if (latest && latest.trades === trades) return r.json;
    await new Promise((res) => setTimeout(res, 100));
  }
  throw new Error(`no backup with ${trades} trades`);
}

// What the journal looks like to the user: the accounts in the switch, the
// active one, and the trades of each account as the journal lists them.
async function journalAsSeen(p) {
  await p.reload();
  await p.locator('#account-select option').first().waitFor({ state: 'attached' });
  const accounts = await p.locator('#account-select option').allTextContents();
  const active = await p.locator('#account-select').evaluate((s) => s.options[s.selectedIndex].textContent);
  await p.locator('#all-accounts').check();
  await goto(p, 'journal');
  await p.locator('#journal-table tbody tr').first().waitFor();
  const rows = await p.locator('#journal-table tbody tr').evaluateAll((trs) => trs.map((tr) => [
    tr.dataset.id, tr.querySelector('.pnl').textContent, tr.querySelectorAll('.thumbs img').length]));
  await p.locator('#all-accounts').uncheck();
  return { accounts, active, rows };
}

test('backups are listed and checked, and one restores a fresh program to the journal as it was', async () => {
  const second = await pageApi(page, 'POST', '/api/accounts', { name: 'Evaluation' });
  assert.equal(second.status, 201);
  await addTrades(page, [{ date: '2026-02-02', pnl: '120' }]);
  await page.evaluate(async (b64) => {
    const fd = new FormData();
    fd.append('date', '2026-02-03');
    fd.append('pnl', '-40');
    fd.append('images', new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'chart.png', { type: 'image/png' }));
    await fetch('/api/trades', { method: 'POST', body: fd });
  }, PNG_BASE64);
  assert.equal((await pageApi(page, 'POST', `/api/accounts/${second.json.id}/activate`)).status, 200);
  await addTrades(page, [{ date: '2026-02-04', pnl: '75' }]);
  await waitForBackup(page, 3);
  const before = await journalAsSeen(page);
  assert.equal(before.active, 'Evaluation');

  await goto(page, 'data');
  const latest = page.locator('#backups-list tr[data-name="latest.kovra"]');
  await latest.waitFor();
  const cells = await latest.locator('td').allTextContents();
  assert.equal(cells[3], '3');
  assert.equal(cells[4], '2');
  assert.equal(cells[5], 'Complete');
  assert.match(await page.locator('#backups-disk').textContent(), /Backups take .+; .+ are free on this disk\./);
  assert.match(await page.locator('#backups-mode').textContent(), /is not empty: a restore merges/);

  await latest.locator('button[data-act="verify"]').click();
  await page.locator('#backups-msg.ok').waitFor();
  assert.match(await page.locator('#backups-msg').textContent(),
    /latest\.kovra is intact: 3 trades, 2 accounts and 1 screenshots read whole\./);
  await screenshot(page, 'backups-checked');

  // A fresh program with that backup in its folder, as after a lost computer.
  const fresh = await startServer();
  after(() => fresh.stop());
  fs.mkdirSync(path.join(fresh.dir, 'data/backups'), { recursive: true });
  fs.copyFileSync(path.join(session.server.dir, 'data/backups/latest.kovra'),
    path.join(fresh.dir, 'data/backups/kovra_backup_20260204_120000.kovra'));
  const other = await openPage(session.browser, fresh);
  await other.page.goto(fresh.url);
  await goto(other.page, 'data');
  const row = other.page.locator('#backups-list tr[data-name="kovra_backup_20260204_120000.kovra"]');
  await row.waitFor();
  assert.match(await other.page.locator('#backups-mode').textContent(), /is empty \(no trades yet\): a restore brings back the file exactly/);
  await row.locator('button[data-act="restore"]').click();
  await other.page.locator('#confirm-dialog[open]').waitFor();
  assert.match(await other.page.locator('#confirm-text').textContent(), /empty accounts are replaced/);
  await other.page.locator('#confirm-ok').click();
  await other.page.locator('#backups-msg.ok').waitFor();
  assert.match(await other.page.locator('#backups-msg').textContent(),
    /Restored kovra_backup_20260204_120000\.kovra: 3 trades in 2 accounts; the active account is Evaluation\./);
  await screenshot(other.page, 'backups-restored');

  assert.deepEqual(await journalAsSeen(other.page), before);

  // The same file chosen by hand now merges, says so first, and changes nothing.
  await goto(other.page, 'data');
  await other.page.locator('#backups-mode').filter({ hasText: 'is not empty' }).waitFor();
  await other.page.locator('#restore-file').setInputFiles(path.join(session.server.dir, 'data/backups/latest.kovra'));
  await other.page.locator('#restore-file-button').click();
  await other.page.locator('#confirm-dialog[open]').waitFor();
  assert.match(await other.page.locator('#confirm-title').textContent(), /^Merge latest\.kovra into this journal\?$/);
  await other.page.locator('#confirm-ok').click();
  await other.page.locator('#backups-msg.ok').filter({ hasText: 'Merged' }).waitFor();
  assert.match(await other.page.locator('#backups-msg').textContent(),
    /Merged latest\.kovra: 0 trades and 0 accounts added, 3 trades already present, 0 rejected\./);
  assert.deepEqual(await journalAsSeen(other.page), before);
  assert.deepEqual(other.problems, []);
  await other.context.close();
  assert.deepEqual(problems, []);
});
