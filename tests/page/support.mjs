// Shared set-up of the page tests: the real server in a fresh program folder,
// one headless Chromium per test file, and a watch on every console error,
// uncaught exception and content-security-policy violation of the page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BUILD_DIR = path.resolve(process.env.KOVRA_BUILD_DIR || path.join(here, '../../build'));
export const ARTIFACTS = path.resolve(here, '../../test-artifacts/page');

// Starts build/kovra_serve in a temporary program folder holding copies of
// the build's templates/ and static/; resolves once it prints its port.
export async function startServer() {
  const vendor = path.join(BUILD_DIR, 'static/vendor/chart.umd.js');
  if (!fs.existsSync(vendor)) throw new Error(`${vendor} is missing: install the page's npm packages (scripts/setup.sh) and build again`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovra-page-'));
  for (const sub of ['templates', 'static']) {
    fs.cpSync(path.join(BUILD_DIR, sub), path.join(dir, sub), { recursive: true });
  }
  const proc = spawn(path.join(BUILD_DIR, 'kovra_serve'), [dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${stderr}`)), 15000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`server exited with ${code}: ${stderr}`)); });
  });
  return {
    dir,
    port,
    url: `http://127.0.0.1:${port}`,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode === null) {
        const gone = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await Promise.race([gone, new Promise((r) => setTimeout(r, 3000))]);
        if (proc.exitCode === null) proc.kill('SIGKILL');
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.KOVRA_CHROMIUM || '/usr/bin/chromium',
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// Opens the page in a new context and records what must never happen on it.
// Requests to any origin but the server's are recorded too (and aborted).
export async function openPage(browser, server, { viewport = { width: 1280, height: 800 }, colorScheme = 'light', locale } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, reducedMotion: 'reduce', acceptDownloads: true, ...(locale ? { locale } : {}) });
  const page = await context.newPage();
  // A step that cannot happen fails in seconds instead of stalling the suite.
  page.setDefaultTimeout(10000);
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()} (${msg.location().url})`);
  });
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  page.on('dialog', (d) => { problems.push(`native dialog: ${d.message()}`); d.dismiss().catch(() => {}); });
  await page.exposeFunction('__kovraReport', (text) => problems.push(text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__kovraReport(`csp: ${e.violatedDirective} ${e.blockedURI}`);
    });
    window.__xss = 0;
    window.alert = () => { window.__xss++; window.__kovraReport('alert() was called'); };
  });
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(server.url) || url.startsWith('data:') || url.startsWith('blob:')) return route.continue();
    problems.push(`foreign request: ${url}`);
    return route.abort();
  });
  await page.goto(server.url + '/');
  try {
    await page.waitForSelector('#account-select option', { state: 'attached' });
  } catch (err) {
    throw new Error(`the page did not come up: ${err.message}\n${problems.join('\n')}\nserver: ${server.stderr()}`);
  }
  return { page, context, problems };
}

// One server, one browser and one page for the tests of a file, handed to
// `ready` before the first test; everything is closed after the last.
export function pageSession(ready) {
  const session = {};
  before(async () => {
    session.server = await startServer();
    session.browser = await launchBrowser();
    Object.assign(session, await openPage(session.browser, session.server));
    await ready(session);
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.stop();
  });
  return session;
}

// Calls the API from inside the page, so that requests carry the page's own
// origin as the server's guard expects.
export async function pageApi(page, method, urlPath, body) {
  return page.evaluate(async ({ method, urlPath, body }) => {
    const init = { method, headers: {} };
    if (body !== undefined) { init.headers['Content-Type'] = 'application/json'; init.body = JSON.stringify(body); }
    const res = await fetch(urlPath, init);
    const text = await res.text();
    let json = null;
    try { json = JSON.parse(text); } catch { /* not JSON */ }
    return { status: res.status, json, text };
  }, { method, urlPath, body });
}

// Logs trades through the API as the page's form would: multipart form data.
export async function addTrades(page, trades) {
  return page.evaluate(async (trades) => {
    const ids = [];
    for (const t of trades) {
      const fd = new FormData();
      for (const [k, v] of Object.entries(t)) fd.append(k, String(v));
      const res = await fetch('/api/trades', { method: 'POST', body: fd });
      const json = await res.json();
      if (res.status !== 201) throw new Error(`create failed: ${res.status} ${JSON.stringify(json)}`);
      ids.push(json.id);
    }
    return ids;
  }, trades);
}

// Drops the browser's own report of a failed request that a test provoked on
// purpose (Chromium logs every 4xx answer); anything else stays a problem.
export function forgiveFailedLoad(problems, urlPattern) {
  const i = problems.findIndex((p) => p.startsWith('console: Failed to load resource') && urlPattern.test(p));
  assert.ok(i >= 0, `no failed load of ${urlPattern} was recorded`);
  problems.splice(i, 1);
}

export async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), fullPage: true });
}

export async function goto(page, view) {
  await page.click(`.tabs a[data-view="${view}"]`);
  await page.waitForSelector(`#view-${view}:not([hidden])`);
}

export const XSS = '<img src=x onerror=alert(1)>';

export function localToday() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// A 24x16 PNG gradient, small enough to inline, real enough for the thumbnailer.
export const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAACk0lEQVR42g3MkQLFIABA0XiSjONJMo4nyTieJON4kozjSTKOJ8nleJLsO947H3CEEAyCUaAEk2AWGMEiWAVOsAl2QRAcglOQBJfgFhTBI0DQBK/gEwghGSSjREkmySwxkkWySpxkk+ySIDkkpyRJLsktKZJHgqRJXskn/5FiUIwKpZgUs8IoFsWqcIpNsSuC4lCciqS4FLeiKB4FiqZ4FZ/6R5pBM2qUZtLMGqNZNKvGaTbNrgmaQ3NqkubS3JqieTRomubVfPofGQbDaFCGyTAbjGExrAZn2Ay7IRgOw2lIhstwG4rhMWBohtfwmX9kGSyjRVkmy2wxlsWyWpxls+yWYDkspyVZLsttKZbHgqVZXstn/5FjcIwO5Zgcs8M4FsfqcI7NsTuC43CcjuS4HLejOB4HjuZ4HZ/7R57BM3qUZ/LMHuNZPKvHeTbP7gmew3N6kufy3J7ieTx4muf1fP4fBYbAGFCBKTAHTGAJrAEX2AJ7IASOwBlIgStwB0rgCRBogTfwhX8UGSJjREWmyBwxkSWyRlxki+yREDkiZyRFrsgdKZEnQqRF3sgX/1FiSIwJlZgSc8IklsSacIktsSdC4kiciZS4EneiJJ4EiZZ4E1/6R5khM2ZUZsrMGZNZMmvGZbbMngmZI3NmUubK3JmSeTJkWubNfPkfFYbCWFCFqTAXTGEprAVX2Ap7IRSOwllIhatwF0rhKVBohbfwlX9UGSpjRVWmylwxlaWyVlxlq+yVUDkqZyVVrspdKZWnQqVV3spX/1FjaIwN1Zgac8M0lsbacI2tsTdC42icjdS4GnejNJ4GjdZ4G1/7R52hM3ZUZ+rMHdNZOmvHdbbO3gmdo3N2Uufq3J3SeTp0WuftfJ0f6NuBX8MWRq8AAAAASUVORK5CYII=';

// A journal as a trader keeps it: two months of trades, two a day, with
// several tags each (some long), a few marked breakeven, and four
// screenshots on the newest trades; the account has a daily loss limit.
export async function seedJournal(page, { trades: count = 40, withImages = 8 } = {}) {
  const tags = ['a+ setup', 'news', 'overtraded', 'opening-range-breakout', 'fomc', 'late entry', 'revenge'];
  const trades = [];
  for (let i = 0; i < count; i++) {
    const d = new Date(2026, 9, 1 + Math.floor(i / 2));
    const iso = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    trades.push({
      date: iso, time: i % 2 ? '10:15' : '09:31', instrument: i % 3 ? 'NQ' : 'MESZ26',
      model_type: i % 2 ? 'reversal' : 'continuation', direction: i % 3 ? 'long' : 'short',
      entry_price: 21034.25 + i, exit_price: 21050.5 + i, contracts: 2, risk_amount: 250,
      pnl: (i % 4 === 0 ? -1 : 1) * (120 + i * 37.5), outcome: i % 5 === 0 ? 'breakeven' : '',
      tags: tags.slice(i % 4, i % 4 + 2 + (i % 3)).join(', '), notes: 'Waited for the retest.',
    });
  }
  // One day lost beyond the daily loss limit set below.
  trades.push({ date: '2026-10-05', time: '15:40', instrument: 'NQ', model_type: 'reversal', direction: 'long', pnl: -2000, risk_amount: 500, tags: 'revenge' });
  await addTrades(page, trades);
  await page.evaluate(async ({ b64, withImages }) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const list = await (await fetch('/api/trades?limit=0')).json();
    for (const t of list.slice(0, withImages)) {
      const fd = new FormData();
      for (const k of ['date', 'time', 'instrument', 'model_type', 'direction', 'entry_price', 'exit_price', 'risk_amount', 'pnl', 'contracts', 'outcome', 'notes', 'tags']) fd.append(k, t[k] ?? '');
      for (let j = 0; j < 4; j++) fd.append('images', new File([bytes], `chart${j}.png`, { type: 'image/png' }));
      await fetch(`/api/trades/${t.id}`, { method: 'PUT', body: fd });
    }
    const { active_id: id } = await (await fetch('/api/accounts')).json();
    await fetch(`/api/accounts/${id}`, { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ daily_loss_limit: 1500 }) });
  }, { b64: PNG_BASE64, withImages });
}
