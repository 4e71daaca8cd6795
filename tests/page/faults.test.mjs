// The page before the faults of the disk: a full disk told as such, the
// banner of a damaged journal with its restore, and the Data view's second
// backup folder and failed backups.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  pageSession, pageApi, addTrades, goto, startServer, launchBrowser, openPage, screenshot,
} from './support.mjs';

let page;
let problems;
let server;
pageSession(async (s) => {
  ({ page, problems, server } = s);
});

// Polls the listing until a time-stamped backup holds `trades` trades.
async function goodBackup(p, trades) {
  for (let i = 0; i < 100; i++) {
    const r = await pageApi(p, 'GET', '/api/backups');
    const b = r.json.backups.find((x) => x.name.startsWith('kovra_backup_'));
    if (b && b.trades === trades) return b.name;
    await new Promise((res) => setTimeout(res, 100));
  }
  throw new Error(`no backup with ${trades} trades`);
}

test('a damaged journal shows a banner whose restore brings the journal back and keeps the damaged file', async () => {
  await addTrades(page, [{ date: '2026-02-02', pnl: '120' }, { date: '2026-02-03', pnl: '-40' }]);
  const good = await goodBackup(page, 2);
  const db = path.join(server.dir, 'data', 'trades.db');
  execFileSync('sqlite3', [db, 'PRAGMA wal_checkpoint(TRUNCATE);']);
  const root = Number(execFileSync('sqlite3', [db, "SELECT rootpage FROM sqlite_master WHERE name = 'trades';"]).toString());
  const fd = fs.openSync(db, 'r+');
  fs.writeSync(fd, Buffer.alloc(4096, 0x5a), 0, 4096, (root - 1) * 4096);
  fs.closeSync(fd);

  // A save fails; the page then asks and shows the banner.
  await goto(page, 'log');
  const form = page.locator('#log-form-host form.trade-form');
  await form.locator('[name=pnl]').fill('10');
  await form.locator('button[type=submit]').click();
  await form.locator('.msg.error').waitFor();
  problems.splice(0, problems.length, ...problems.filter((p) => !/Failed to load resource.*500/.test(p)));
  const banner = page.locator('#health-banner');
  await banner.waitFor();
  assert.match(await banner.textContent(), /The journal file is damaged/);
  assert.match(await banner.textContent(), new RegExp(`the newest good one is ${good}`));
  await screenshot(page, 'faults-damaged-banner');
  await page.click('#health-restore');
  await page.click('#confirm-ok');
  await page.locator('#health-banner.restored').waitFor();
  const kept = /data\/(trades\.db\.damaged-[0-9_]+)/.exec(await banner.textContent())[1];
  assert.ok(fs.existsSync(path.join(server.dir, 'data', kept)));
  const trades = await pageApi(page, 'GET', '/api/trades');
  assert.equal(trades.json.length, 2);
  assert.equal((await pageApi(page, 'GET', '/api/health')).json.journal, 'ok');
  assert.deepEqual(problems, []);
});

test('the Data view keeps a second backup folder and says when copying there fails', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kovra-mirror-'));
  try {
    await goto(page, 'data');
    await page.fill('#mirror-folder', folder);
    await page.click('#mirror-save');
    await page.locator('#mirror-msg.info').waitFor();
    await addTrades(page, [{ date: '2026-02-05', pnl: '30' }]);
    for (let i = 0; i < 100 && !fs.readdirSync(folder).some((n) => n.startsWith('kovra_backup_')); i++) {
      await new Promise((res) => setTimeout(res, 100));
    }
    await goto(page, 'journal');
    await goto(page, 'data');
    await page.locator('#mirror-msg.ok').waitFor();
    assert.match(await page.textContent('#mirror-msg'), /read back whole/);

    fs.rmSync(folder, { recursive: true, force: true });
    await addTrades(page, [{ date: '2026-02-06', pnl: '30' }]);
    for (let i = 0; i < 100; i++) {
      const m = await pageApi(page, 'GET', '/api/backups/mirror');
      if (m.json.last_mirror?.failed) break;
      await new Promise((res) => setTimeout(res, 100));
    }
    await goto(page, 'journal');
    await goto(page, 'data');
    await page.locator('#mirror-msg.error').waitFor();
    assert.match(await page.textContent('#mirror-msg'), /is not there/);
    assert.equal(await page.locator('#backups-last').textContent(), '');
    assert.deepEqual(problems, []);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('a save on a full disk says the disk is full and that nothing was saved', async (t) => {
  const mount = fs.mkdtempSync(path.join(os.tmpdir(), 'kovra-full-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', mount], { stdio: 'ignore' });
  } catch {
    fs.rmdirSync(mount);
    t.skip('cannot mount a small file system here (needs root)');
    return;
  }
  const saved = process.env.TMPDIR;
  process.env.TMPDIR = mount;
  let full;
  let browser;
  try {
    full = await startServer();
    process.env.TMPDIR = saved ?? '';
    if (saved === undefined) delete process.env.TMPDIR;
    browser = await launchBrowser();
    const opened = await openPage(browser, full);
    const p = opened.page;
    await addTrades(p, [{ date: '2026-02-02', pnl: '120' }]);
    const filler = fs.openSync(path.join(mount, 'filler'), 'w');
    const block = Buffer.alloc(1 << 16, 0x78);
    try { for (;;) fs.writeSync(filler, block); } catch { /* the disk is full */ }
    try { for (;;) fs.writeSync(filler, block, 0, 1); } catch { /* to the last byte */ }
    fs.closeSync(filler);

    await goto(p, 'log');
    const form = p.locator('#log-form-host form.trade-form');
    await form.locator('[name=pnl]').fill('10');
    await form.locator('[name=notes]').fill('n'.repeat(300000));
    await form.locator('button[type=submit]').click();
    await form.locator('.msg.error').waitFor();
    assert.equal(await form.locator('.msg.error').textContent(),
      'The disk is full: nothing was saved. Free some space on the disk and try again.');
    await screenshot(p, 'faults-disk-full');
    assert.equal((await pageApi(p, 'GET', '/api/trades')).json.length, 1);
    const left = opened.problems.filter((x) => !/Failed to load resource.*507/.test(x));
    assert.deepEqual(left, []);
  } finally {
    if (process.env.TMPDIR === mount) {
      if (saved === undefined) delete process.env.TMPDIR; else process.env.TMPDIR = saved;
    }
    await browser?.close();
    await full?.stop();
    execFileSync('umount', ['-l', mount], { stdio: 'ignore' });
    fs.rmdirSync(mount);
  }
});
