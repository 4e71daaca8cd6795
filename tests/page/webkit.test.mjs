// The main scenarios of the page in the window's own engine, WebKitGTK,
// driven through WebDriver (WebKitWebDriver and WebKitGTK's MiniBrowser) on
// a virtual display of its own, under the C locale as a bare desktop session
// has it: log a trade with a screenshot, the journal with its filters,
// statistics, curves, the calendar, export and import, and the views at the
// window's smallest size. Skipped, with the reason, only where the engine or
// its driver is not installed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, PNG_BASE64, localToday } from './support.mjs';
import { lowContrastTexts, overflowingBoxes, inkPixels } from './measure.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.resolve(here, '../../test-artifacts/webkit');

function onPath(program) {
  return (process.env.PATH || '').split(':').some((dir) => { try { fs.accessSync(path.join(dir, program), fs.constants.X_OK); return true; } catch { return false; } });
}

function findMiniBrowser() {
  for (const lib of ['/usr/lib', '/usr/libexec']) {
    let dirs = [];
    try { dirs = fs.readdirSync(lib); } catch { continue; }
    for (const d of ['', ...dirs]) {
      const p = path.join(lib, d, 'webkit2gtk-4.1', 'MiniBrowser');
      if (fs.existsSync(p)) return p;
    }
  }
  return null;
}

const MINIBROWSER = findMiniBrowser();
let webdriver = null;
try { webdriver = await import('selenium-webdriver'); } catch { webdriver = null; }
const missing = [
  !onPath('WebKitWebDriver') && 'WebKitWebDriver (Debian package webkit2gtk-driver)',
  !MINIBROWSER && 'MiniBrowser of WebKitGTK 4.1 (Debian package webkit2gtk-driver)',
  !onPath('Xvfb') && 'Xvfb (Debian package xvfb)',
  !webdriver && 'the npm package selenium-webdriver (npm install)',
].filter(Boolean);
const skip = missing.length ? `WebKitGTK cannot be driven here: missing ${missing.join(', ')}` : false;
if (skip) console.log(`# ${skip}`);

const children = [];
function child(cmd, args, options) {
  const p = spawn(cmd, args, options);
  children.push(p);
  return p;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

async function until(what, probe, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    try { const v = await probe(); if (v) return v; } catch { /* not yet */ }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let server;
let driver;
let tmp;
let By;
const problems = [];

before(async () => {
  if (skip) return;
  ({ By } = webdriver);
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovra-webkit-'));
  // Xvfb picks a free display itself and writes its number to fd 3.
  const xvfb = child('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => { out += d; if (/\n/.test(out)) resolve(out.trim()); });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  server = await startServer();
  xDisplay = display;
  driver = await openEngine('Adwaita');
});

let xDisplay;

// A WebKitWebDriver of its own and a MiniBrowser session on the page. The
// colour scheme that the page sees follows the GTK theme of the engine's
// environment (":dark" gives prefers-color-scheme: dark).
async function openEngine(gtkTheme) {
  const port = await freePort();
  const env = { ...process.env, DISPLAY: `:${xDisplay}`, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', LANGUAGE: '', GTK_THEME: gtkTheme };
  delete env.WAYLAND_DISPLAY;
  const drv = child('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  drv.stderr.on('data', () => {});
  const url = `http://127.0.0.1:${port}`;
  await until('WebKitWebDriver', async () => (await fetch(`${url}/status`)).ok);
  const opened = await new webdriver.Builder().usingServer(url).withCapabilities({
    browserName: 'MiniBrowser',
    'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
  }).build();
  drivers.push(opened);
  const previous = driver;
  driver = opened;
  try {
    await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
    await viewport(1440, 900);
    await driver.get(`${server.url}/`);
    await until('the page', () => driver.executeScript('return document.querySelectorAll("#account-select option").length > 0'));
    await watchProblems();
  } finally {
    driver = previous;
  }
  return opened;
}
const drivers = [];

// Records the page's uncaught errors and policy violations from now on.
async function watchProblems() {
  await driver.executeScript(`
    window.__problems = [];
    window.addEventListener('error', (e) => window.__problems.push('error: ' + e.message));
    window.addEventListener('unhandledrejection', (e) => window.__problems.push('rejection: ' + e.reason));
    document.addEventListener('securitypolicyviolation', (e) => window.__problems.push('csp: ' + e.violatedDirective));`);
}

after(async () => {
  for (const d of drivers) await d.quit().catch(() => {});
  await server?.stop();
  for (const c of children.reverse()) if (c.exitCode === null) c.kill('SIGTERM');
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// The window's size is set so that the page itself gets the size asked for.
async function viewport(width, height) {
  const win = driver.manage().window();
  await win.setRect({ width, height });
  const [iw, ih] = await driver.executeScript('return [innerWidth, innerHeight]');
  await win.setRect({ width: width + (width - iw), height: height + (height - ih) });
  await until(`a ${width}x${height} page`, async () => {
    const [w, h] = await driver.executeScript('return [innerWidth, innerHeight]');
    return w === width && h === height;
  }, 5000);
}

const run = (fn, ...args) => driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args);
const runAsync = (fn, ...args) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; Promise.resolve((${fn}).apply(null, Array.from(arguments).slice(0, -1))).then(done, (e) => done({ error: String(e) }))`, ...args);
const text = (sel) => driver.executeScript('const el = document.querySelector(arguments[0]); return el ? el.textContent : null', sel);
const waitFor = (what, js, ...args) => until(what, () => driver.executeScript(js, ...args));

async function shot(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

async function show(view) {
  await driver.executeScript(`location.hash = arguments[0] === 'log' ? 'data' : 'log'`, view);
  await driver.executeScript('location.hash = arguments[0]', view);
  await waitFor(view, 'return !document.getElementById("view-" + arguments[0]).hidden', view);
  await driver.sleep(400);
}

// Sets a date field as a picker would, with the events the page listens to.
const setDate = (sel, value) => driver.executeScript(`
  const el = document.querySelector(arguments[0]);
  el.value = arguments[1];
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));`, sel, value);

const TODAY = localToday();

test('a trade is logged with a screenshot, and its figures read with thousands separators under the C locale', { skip }, async () => {
  await show('log');
  const shotFile = path.join(tmp, 'chart.png');
  fs.writeFileSync(shotFile, Buffer.from(PNG_BASE64, 'base64'));
  const form = '#log-form-host form';
  await driver.findElement(By.css(`${form} input[type=file]`)).sendKeys(shotFile);
  await waitFor('the preview', 'return document.querySelectorAll(arguments[0] + " .preview img").length === 1', form);
  await driver.findElement(By.css(`${form} [name=instrument]`)).clear();
  await driver.findElement(By.css(`${form} [name=instrument]`)).sendKeys('NQ');
  await driver.findElement(By.css(`${form} [name=risk_amount]`)).sendKeys('500');
  await driver.findElement(By.css(`${form} [name=pnl]`)).sendKeys('1250.5');
  await driver.findElement(By.css(`${form} [name=tags]`)).sendKeys('opening drive, a+ setup');
  await driver.findElement(By.css(`${form} button[type=submit]`)).click();
  await waitFor('"Trade logged"', 'return Array.from(document.querySelectorAll(".toast")).some((t) => t.textContent === "Trade logged")');
  await waitFor('the trade in today\'s list', 'return document.querySelectorAll("#today-list .mini-trade").length === 1');
  assert.equal(await text('#today-list .mini-trade .pnl'), '+1,250.50');
  assert.equal(await text('#today-list .mini-trade .r'), '+2.50R');
  const [trade] = await runAsync(async () => (await fetch('/api/trades')).json());
  assert.equal(trade.images.length, 1);
  assert.equal(trade.date, TODAY);
  await shot('log-1440');

  // An empty form is refused in this engine too.
  await driver.findElement(By.css(`${form} button[type=submit]`)).click();
  await waitFor('the refusal', 'return /a trade needs at least one/.test(document.querySelector(arguments[0] + " .field-msg").textContent)', form);
});

test('the journal lists the trades and filters them by date and tag; empty date fields show no date', { skip }, async () => {
  await runAsync(async (today) => {
    for (const [date, pnl, tags] of [['2024-06-03', '-12500', 'news'], ['2024-06-04', '300', 'a+ setup'], ['2025-01-15', '-75.25', '']]) {
      const fd = new FormData();
      for (const [k, v] of Object.entries({ date, pnl, tags, model_type: 'reversal', direction: 'short', risk_amount: '250' })) fd.append(k, v);
      const res = await fetch('/api/trades', { method: 'POST', body: fd });
      if (res.status !== 201) throw new Error(`create ${res.status}`);
    }
    return today;
  }, TODAY);
  await driver.navigate().refresh();
  await waitFor('the page', 'return document.querySelectorAll("#account-select option").length > 0');
  await watchProblems();
  await show('journal');
  await waitFor('four rows', 'return document.querySelectorAll("#journal-table tbody tr").length === 4');
  const rowPnl = () => driver.executeScript('return Array.from(document.querySelectorAll("#journal-table tbody tr td.pnl")).map((td) => td.textContent)');
  assert.deepEqual(await rowPnl(), ['+1,250.50', '−75.25', '+300.00', '−12,500.00']);

  // No greyed date in an empty filter: its text area holds no ink.
  await driver.executeScript('document.activeElement.blur()');
  // The box of the field's text within a screenshot of the whole page.
  const box = await driver.executeScript(`const el = document.querySelector('#journal-filters input[name=from]');
    const r = el.getBoundingClientRect(); const s = getComputedStyle(el);
    return { width: innerWidth, left: r.left + parseFloat(s.paddingLeft) + 2, right: r.left + r.width * 0.6, top: r.top + 6, bottom: r.bottom - 6 };`);
  assert.equal(await runAsync(inkPixels, await driver.takeScreenshot(), box), 0, 'an empty date filter shows a date');
  await setDate('#journal-filters input[name=from]', '2024-06-01');
  await setDate('#journal-filters input[name=to]', '2024-12-31');
  await waitFor('the filtered rows', 'return document.querySelectorAll("#journal-table tbody tr").length === 2');
  await driver.executeScript('document.activeElement.blur()');
  assert.ok(await runAsync(inkPixels, await driver.takeScreenshot(), box) > 20, 'a set date filter shows its date');
  await driver.findElement(By.css('#journal-tags .chip[data-tag="news"]')).click();
  await waitFor('one row', 'return document.querySelectorAll("#journal-table tbody tr").length === 1');
  assert.deepEqual(await rowPnl(), ['−12,500.00']);
  await shot('journal-filtered-1440');
  await driver.findElement(By.css('#journal-reset')).click();
  await waitFor('every row', 'return document.querySelectorAll("#journal-table tbody tr").length === 4');

  // The trade's dialog and its screenshot in the viewer, at actual size.
  await driver.findElement(By.css('#journal-table tbody tr td.pnl')).click();
  await waitFor('the dialog', 'return document.getElementById("trade-dialog").open');
  await driver.findElement(By.css('#trade-dialog .shot-open')).click();
  await waitFor('the full image', 'const i = document.getElementById("viewer-img"); return i.complete && i.naturalWidth === 24');
  await driver.findElement(By.css('#viewer-actual')).click();
  assert.equal(await driver.executeScript('return Math.round(document.getElementById("viewer-img").getBoundingClientRect().width)'), 24);
  await driver.executeScript('document.getElementById("viewer").close(); document.getElementById("trade-dialog").close()');
});

test('statistics, curves and the calendar show the figures of the trades', { skip }, async () => {
  await show('stats');
  await waitFor('the overall card', 'return document.querySelector("#stats-overall .kpi .v")?.textContent === "4"');
  assert.deepEqual(await driver.executeScript('return Array.from(document.querySelectorAll("#stats-overall .kpi .counts")).map((e) => e.textContent)'),
    ['2 won · 2 lost · 0 at zero', '0 breakeven (P&L 0 or marked)']);
  const kpi = (host, label) => driver.executeScript(`return Array.from(document.querySelectorAll(arguments[0] + ' .kpi')).find((k) => k.querySelector('.k').textContent === arguments[1])?.querySelector('.v').textContent`, host, label);
  assert.equal(await kpi('#stats-overall', 'Total P&L'), '−11,024.75');
  await waitFor('the weekly chart', 'return window.Chart.getChart(document.getElementById("chart-weekly"))?.data.labels.length === 3');
  await shot('stats-1440');

  await show('curves');
  await waitFor('the balance curve', 'return window.Chart.getChart(document.getElementById("chart-balance"))?.data.labels.length === 5');
  assert.equal(await kpi('#curves-kpis', 'Starting balance'), '50,000.00');
  assert.equal(await kpi('#curves-kpis', 'Current balance'), '38,975.25');
  assert.equal(await kpi('#curves-kpis', 'Max drawdown'), '12,500.00');
  await setDate('#curves-range input[aria-label=From]', '2025-01-01');
  await waitFor('the range', 'return window.Chart.getChart(document.getElementById("chart-balance"))?.data.labels[0] === "Range start"');
  assert.equal(await kpi('#curves-kpis', 'P&L in range'), '+1,175.25');
  await shot('curves-1440');
  await driver.findElement(By.xpath('//div[@id="curves-range"]//button[text()="All"]')).click();

  await show('calendar');
  await waitFor('the month grid', 'return Boolean(document.querySelector(".month-grid"))');
  assert.equal(await text(`.day[data-date="${TODAY}"] .dpnl`), '+1,250.50');
  await shot('calendar-1440');
});

test('the export says it started, and importing it again skips every record', { skip }, async () => {
  await show('data');
  await driver.findElement(By.css('#export-link')).click();
  await waitFor('the export message', 'return document.querySelector("#export-msg.ok") !== null');
  assert.match(await text('#export-msg'), /^Export started: kovra_export\.kovra is being saved/);
  // The file itself, as the window would save it.
  const res = await fetch(`${server.url}/api/export`);
  const file = path.join(tmp, 'journal.kovra');
  fs.writeFileSync(file, Buffer.from(await res.arrayBuffer()));
  await driver.findElement(By.css('#import-file')).sendKeys(file);
  await driver.findElement(By.css('#import-button')).click();
  await waitFor('the import', 'return document.querySelector("#import-msg.ok") !== null', 30000);
  assert.equal(await text('#import-result dd[data-key=skipped]'), '4');
  assert.equal(await text('#import-result dd[data-key=imported]'), '0');
  await shot('data-1440');
});

const VIEWS = ['log', 'journal', 'stats', 'reports', 'curves', 'calendar', 'score', 'accounts', 'data'];

async function sweep(scheme, sizes) {
  const failures = [];
  assert.equal(await driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches'), scheme === 'dark');
  for (const [width, height] of sizes) {
    await viewport(width, height);
    for (const view of VIEWS) {
      await show(view);
      for (const f of await run(overflowingBoxes, `#view-${view}`)) failures.push(`${view} ${width} ${scheme}: ${f}`);
      for (const f of await run(lowContrastTexts, 'body')) failures.push(`${view} ${width} ${scheme}: ${f}`);
      await shot(`${view}-${width}-${scheme}`);
    }
  }
  await viewport(1440, 900);
  return failures;
}

test('at the smallest window (1024x640) no view overflows, and every text reaches AA contrast', { skip }, async () => {
  assert.deepEqual(await sweep('light', [[1024, 640]]), []);
  assert.deepEqual(await driver.executeScript('return window.__problems'), problems);
});

test('in the dark scheme, at 1440x900 and 1024x640, no view overflows and every text reaches AA contrast', { skip }, async () => {
  const light = driver;
  driver = await openEngine('Adwaita:dark');
  try {
    assert.deepEqual(await sweep('dark', [[1440, 900], [1024, 640]]), []);
    assert.deepEqual(await driver.executeScript('return window.__problems'), problems);
  } finally {
    driver = light;
  }
});

test('under the C locale a price reads with its separators too, Alt+4 shows Reports, and a reload keeps the view', { skip }, async () => {
  await runAsync(async () => {
    const put = await fetch('/api/instruments/NQ', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ tick_size: 0.25, point_value: 20 }) });
    if (!put.ok) throw new Error(`instrument ${put.status}`);
    const fd = new FormData();
    for (const [k, v] of Object.entries({ date: '2023-02-01', instrument: 'NQ', entry_price: '25080.75', exit_price: '25100', contracts: '1', model_type: 'continuation', direction: 'long' })) fd.append(k, v);
    const res = await fetch('/api/trades', { method: 'POST', body: fd });
    if (res.status !== 201) throw new Error(`create ${res.status}`);
  });
  await show('journal');
  await waitFor('the priced row', 'return Array.from(document.querySelectorAll("#journal-table tbody td")).some((td) => td.textContent === "25,080.75")');
  assert.ok(await driver.executeScript('return Array.from(document.querySelectorAll("#journal-table tbody td")).some((td) => td.textContent === "25,100.00")'));

  await driver.executeScript('document.activeElement.blur()');
  await driver.actions().keyDown(webdriver.Key.ALT).sendKeys('4').keyUp(webdriver.Key.ALT).perform();
  await waitFor('Reports by Alt+4', 'return !document.getElementById("view-reports").hidden');
  assert.equal(await driver.executeScript('return location.hash'), '#/reports');
  await driver.navigate().refresh();
  await until('the page', () => driver.executeScript('return document.querySelectorAll("#account-select option").length > 0'));
  await waitFor('Reports after the reload', 'return !document.getElementById("view-reports").hidden');
  await watchProblems();
});
