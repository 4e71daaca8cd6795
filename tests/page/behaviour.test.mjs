// What a trader runs into while using the views: an empty trade refused,
// date filters typed digit by digit, a date range that heads the whole
// Curves view, counts that add up, the loss limit on the calendar, the
// screenshot viewer's zoom, views that serve the active account only, and
// progress while files travel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, openPage, pageApi, addTrades, goto, screenshot } from './support.mjs';
import { inkPixels } from './measure.mjs';

let page;
let problems;
let session;
session = pageSession(async (s) => {
  ({ page, problems } = s);
});

async function reopen(view) {
  await goto(page, view === 'log' ? 'data' : 'log');
  await goto(page, view);
}

// Records the paths of the requests to `prefix` while `body` runs and for a
// while after it, so that a request sent late is counted too.
async function requestsDuring(prefix, body, settleMs = 900) {
  const seen = [];
  const on = (req) => { const u = new URL(req.url()); if (u.pathname === prefix) seen.push(u.search); };
  page.on('request', on);
  try {
    await body();
    await page.waitForTimeout(settleMs);
  } finally {
    page.off('request', on);
  }
  return seen;
}

// A noisy PNG of the given size, made in the page (large on purpose).
const bigPng = (w, hgt) => page.evaluate(async ([w, hgt]) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = hgt;
  const g = c.getContext('2d');
  const img = g.createImageData(w, hgt);
  for (let i = 0; i < img.data.length; i += 4) {
    img.data[i] = (i * 7) % 251; img.data[i + 1] = (i * 13) % 241; img.data[i + 2] = (i >> 9) % 255; img.data[i + 3] = 255;
  }
  g.putImageData(img, 0, 0);
  const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}, [w, hgt]);

// Texts that the page showed at any moment inside `selector` while `body` ran.
async function textsSeen(selector, body) {
  await page.evaluate((selector) => {
    window.__seen = new Set();
    const host = document.querySelector(selector);
    const note = () => { for (const el of host.querySelectorAll('*')) window.__seen.add(`${el.tagName}:${el.textContent}`); };
    window.__seenObserver = new MutationObserver(note);
    window.__seenObserver.observe(host, { subtree: true, childList: true, characterData: true });
  }, selector);
  await body();
  return page.evaluate(() => { window.__seenObserver.disconnect(); return [...window.__seen]; });
}

test('an empty trade is refused next to its prices, without a request; a P&L alone is enough', async () => {
  await reopen('log');
  const form = '#log-form-host form';
  const sent = await requestsDuring('/api/trades', async () => {
    await page.click(`${form} button[type=submit]`);
  }, 300);
  assert.deepEqual(sent.filter((q) => q === ''), [], 'no trade was posted');
  const note = page.locator(`${form} .field-msg`);
  assert.match(await note.textContent(), /entry price, the exit price or the P&L/);
  const [noteBox, entryBox] = await Promise.all([note.boundingBox(), page.locator(`${form} [name=entry_price]`).boundingBox()]);
  assert.ok(noteBox.y >= entryBox.y + entryBox.height && noteBox.y - (entryBox.y + entryBox.height) < 30, 'the message sits under the price fields');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'entry_price');
  assert.equal(await page.locator(`${form} [name=pnl]`).getAttribute('aria-invalid'), 'true');
  assert.equal((await pageApi(page, 'GET', '/api/trades')).json.length, 0);

  await page.fill(`${form} [name=pnl]`, '-80');
  assert.equal(await note.textContent(), '');
  await page.click(`${form} button[type=submit]`);
  await page.locator('.toast', { hasText: 'Trade logged' }).waitFor();
  assert.equal((await pageApi(page, 'GET', '/api/trades')).json.length, 1);
});

test('typing a date into a filter sends one request, once the date is complete', async () => {
  await reopen('journal');
  await page.waitForLoadState('networkidle');
  const typed = async (sel) => {
    await page.focus(sel);
    await page.keyboard.type('06012024', { delay: 60 });
  };
  assert.deepEqual(await requestsDuring('/api/trades', () => typed('#journal-filters input[name=from]')), ['?from=2024-06-01&limit=250']);
  await page.click('#journal-reset');
  await goto(page, 'stats');
  await page.waitForLoadState('networkidle');
  const stats = await requestsDuring('/api/stats', () => typed('#stats-range input[aria-label=From]'));
  assert.deepEqual(stats, ['?from=2024-06-01']);
  await page.locator('#stats-range button', { hasText: 'All' }).click();
});

test('an empty date filter shows no date, a filled one shows it', async () => {
  await reopen('journal');
  const input = page.locator('#journal-filters input[name=to]');
  const ink = async () => {
    const box = await input.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const s = getComputedStyle(el);
      return { width: r.width, left: parseFloat(s.paddingLeft) + 2, right: r.width * 0.6, top: 6, bottom: r.height - 6 };
    });
    const png = (await input.screenshot()).toString('base64');
    return page.evaluate(([png, box]) => window.__inkPixels(png, box), [png, box]);
  };
  await page.evaluate(`window.__inkPixels = ${inkPixels.toString()}`);
  await page.mouse.click(5, 5);
  assert.equal(await ink(), 0, 'an empty date field draws a date or a mask');
  await input.fill('2024-06-01');
  await page.mouse.click(5, 5);
  assert.ok(await ink() > 20, 'a set date is shown');
  await page.click('#journal-reset');
});

test('the Curves range cuts the balance curve and every card to the range', async () => {
  await pageApi(page, 'DELETE', `/api/trades/${(await pageApi(page, 'GET', '/api/trades')).json[0].id}`);
  await addTrades(page, [
    { date: '2024-06-03', time: '09:30', model_type: 'continuation', direction: 'long', pnl: '200' },
    { date: '2024-06-04', time: '10:00', model_type: 'reversal', direction: 'short', pnl: '-50' },
    { date: '2024-07-01', time: '09:30', model_type: 'continuation', direction: 'short', pnl: '300' },
    { date: '2024-07-02', time: '09:00', model_type: 'reversal', direction: 'long', pnl: '-250' },
    { date: '2024-07-02', time: '11:00', model_type: 'continuation', direction: 'long', pnl: '150' },
  ]);
  await reopen('curves');
  const kpis = () => page.locator('#curves-kpis .kpi').evaluateAll((els) => els.map((e) => `${e.querySelector('.k').textContent}=${e.querySelector('.v').textContent}`));
  await page.waitForFunction(() => window.Chart.getChart(document.getElementById('chart-balance'))?.data.labels.length === 5);
  await page.fill('#curves-range input[aria-label=From]', '2024-07-01');
  await page.fill('#curves-range input[aria-label=To]', '2024-07-31');
  await page.waitForFunction(() => window.Chart.getChart(document.getElementById('chart-balance'))?.data.labels[0] === 'Range start');
  const chart = await page.evaluate(() => window.Chart.getChart(document.getElementById('chart-balance')).data);
  assert.deepEqual(chart.labels, ['Range start', '2024-07-01', '2024-07-02']);
  assert.deepEqual(chart.datasets[0].data, [50150, 50450, 50350]);
  assert.deepEqual(await kpis(), [
    'Balance at range start=50,150.00', 'Balance at range end=50,350.00', 'P&L in range=+200.00',
    'Peak in range=50,450.00', 'Max drawdown in range=250.00',
  ]);
  assert.match(await page.textContent('#balance-title'), /in the date range/);
  await page.locator('#curves-range button', { hasText: 'All' }).click();
  await page.waitForFunction(() => window.Chart.getChart(document.getElementById('chart-balance'))?.data.labels[0] === 'Start');
  assert.equal((await kpis())[2], 'Total P&L=+350.00');
});

test('the statistics counts add up to the trades, with the breakeven count apart', async () => {
  await addTrades(page, [
    { date: '2024-08-01', model_type: 'continuation', direction: 'long', pnl: '40', outcome: 'breakeven' },
    { date: '2024-08-01', model_type: 'continuation', direction: 'long', pnl: '0', outcome: 'breakeven' },
    { date: '2024-08-02', model_type: 'reversal', direction: 'short', pnl: '0' },
  ]);
  await reopen('stats');
  const card = page.locator('#stats-overall .kpi').first();
  await page.waitForFunction(() => document.querySelector('#stats-overall .kpi .v')?.textContent === '8');
  const [counts, marked] = await card.locator('.counts').allTextContents();
  const m = /^(\d+) won · (\d+) lost · (\d+) at zero$/.exec(counts);
  assert.ok(m, counts);
  assert.deepEqual(m.slice(1).map(Number), [4, 2, 2]);
  assert.equal(marked, '3 breakeven (P&L 0 or marked)');
  const zeroRow = await page.locator('#stats-models tr', { has: page.locator('th', { hasText: /^Zero P&L$/ }) }).locator('td').allTextContents();
  assert.deepEqual(zeroRow, ['1', '1']);
});

test('the calendar marks the days whose loss reached the daily limit, and the day panel closes with its month', async () => {
  const { json } = await pageApi(page, 'GET', '/api/accounts');
  await pageApi(page, 'PUT', `/api/accounts/${json.active_id}`, { daily_loss_limit: 500 });
  await addTrades(page, [
    { date: '2024-09-10', model_type: 'continuation', direction: 'long', pnl: '-650' },
    { date: '2024-09-11', model_type: 'continuation', direction: 'long', pnl: '-500' },
    { date: '2024-09-12', model_type: 'continuation', direction: 'long', pnl: '-499.99' },
    { date: '2024-09-13', model_type: 'continuation', direction: 'long', pnl: '-900' },
    { date: '2024-09-13', model_type: 'reversal', direction: 'long', pnl: '600' },
  ]);
  await goto(page, 'accounts');
  await reopen('calendar');
  while (!(await page.locator('#cal-title', { hasText: 'September 2024' }).count())) {
    await page.click('#cal-prev');
  }
  await page.waitForSelector('.day[data-date="2024-09-10"].neg');
  const marked = await page.locator('.day.over-limit').evaluateAll((els) => els.map((e) => e.dataset.date));
  assert.deepEqual(marked, ['2024-09-10', '2024-09-11']);
  assert.match(await page.locator('.day[data-date="2024-09-10"]').getAttribute('aria-label'), /daily loss limit reached/);
  assert.equal(await page.locator('.day[data-date="2024-09-10"] .limit-mark').textContent(), 'Loss limit');
  await screenshot(page, 'chromium-calendar-limit');

  await page.click('.day[data-date="2024-09-10"]');
  await page.waitForSelector('#cal-day:not([hidden]) .mini-trade');
  await page.click('#cal-mode-year');
  await page.waitForSelector('.year-grid');
  assert.equal(await page.locator('#cal-day').isHidden(), true);
  assert.equal(await page.locator('.mday.over-limit').count(), 2);
  await page.click('#cal-mode-month');
  await pageApi(page, 'PUT', `/api/accounts/${json.active_id}`, { daily_loss_limit: 0 });
});

test('the viewer fits a wide screenshot, shows it at actual size, zooms with the wheel and pans by dragging', async () => {
  const bytes = await bigPng(2560, 1440);
  const seen = await textsSeen('#log-form-host form', async () => {
    await reopen('log');
    await page.setInputFiles('#log-form-host input[type=file]', { name: 'wide.png', mimeType: 'image/png', buffer: Buffer.from(bytes) });
    await page.fill('#log-form-host [name=pnl]', '120');
    await page.click('#log-form-host button[type=submit]');
    await page.locator('.toast', { hasText: 'Trade logged' }).last().waitFor();
  });
  assert.ok(seen.some((t) => t === 'PROGRESS:'), `an upload bar was shown: ${seen}`);
  assert.ok(seen.some((t) => /^SPAN:Uploading… \d+%$/.test(t)), 'the upload reported its progress');
  assert.ok(seen.includes('SPAN:Saving the trade…'), 'the wait after the upload was told');

  await page.click('#today-list .mini-trade >> nth=-1');
  await page.click('#trade-dialog .shot-open');
  await page.waitForSelector('#viewer[open]');
  await page.waitForFunction(() => document.getElementById('viewer-img').complete && document.getElementById('viewer-img').naturalWidth === 2560);
  const geometry = () => page.evaluate(() => {
    const r = document.getElementById('viewer-img').getBoundingClientRect();
    const p = document.getElementById('viewer-pane').getBoundingClientRect();
    return { left: r.left - p.left, top: r.top - p.top, width: r.width, height: r.height, paneW: p.width, paneH: p.height, label: document.getElementById('viewer-scale').textContent };
  });
  let g = await geometry();
  assert.ok(g.width <= g.paneW + 0.5 && g.height <= g.paneH + 0.5, `fit: ${JSON.stringify(g)}`);
  assert.ok(Math.abs(g.width - g.paneW) < 1 || Math.abs(g.height - g.paneH) < 1, 'fit fills one side');

  await page.click('#viewer-actual');
  g = await geometry();
  assert.equal(Math.round(g.width), 2560);
  assert.equal(g.label, '100%');

  const pane = await page.locator('#viewer-pane').boundingBox();
  const px = pane.x + 200;
  const py = pane.y + 150;
  const before = await geometry();
  const imgPoint = [(200 - before.left) / before.width, (150 - before.top) / before.height];
  await page.mouse.move(px, py);
  await page.mouse.wheel(0, -300);
  await page.waitForFunction((w) => document.getElementById('viewer-img').getBoundingClientRect().width > w + 1, before.width);
  const zoomed = await geometry();
  assert.ok(zoomed.width > before.width, 'the wheel zooms in');
  assert.ok(Math.abs(zoomed.left + imgPoint[0] * zoomed.width - 200) < 2 && Math.abs(zoomed.top + imgPoint[1] * zoomed.height - 150) < 2, 'the point under the pointer stays');

  await page.mouse.down();
  await page.mouse.move(px - 200, py - 100, { steps: 5 });
  await page.mouse.up();
  const dragged = await geometry();
  await screenshot(page, 'chromium-viewer-zoomed');
  assert.ok(Math.abs(dragged.left - (zoomed.left - 200)) < 1.5 && Math.abs(dragged.top - (zoomed.top - 100)) < 1.5, `drag: ${JSON.stringify([zoomed, dragged])}`);

  await page.click('#viewer-fit');
  g = await geometry();
  assert.ok(g.width <= g.paneW + 0.5 && g.height <= g.paneH + 0.5);
  await page.keyboard.press('1');
  assert.equal(Math.round((await geometry()).width), 2560);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
});

test('views of the active account only say so while "All accounts" is on; the combined start says what it sums', async () => {
  await pageApi(page, 'POST', '/api/accounts', { name: 'Empty eval', starting_balance: 25000 });
  await reopen('accounts');
  await page.locator('#account-list li', { hasText: 'Empty eval' }).waitFor();
  await page.check('#all-accounts');
  for (const [view, sel] of [['log', '#log-scope'], ['calendar', '#cal-scope'], ['score', '#score-scope']]) {
    await reopen(view);
    await page.waitForSelector(`${sel}:not([hidden])`);
    assert.match(await page.textContent(sel), /“All accounts” does not apply here: this view shows the active account, Main Account, only\./, view);
  }
  await reopen('curves');
  const start = page.locator('#curves-kpis .kpi').first();
  await page.waitForFunction(() => /75,/.test(document.querySelector('#curves-kpis .kpi .v')?.textContent));
  assert.equal(await start.locator('.sub').textContent(), 'sum of all 2 accounts, 1 without trades included');
  assert.match(await page.textContent('#curves-scope'), /every account/);
  await page.uncheck('#all-accounts');
  await reopen('calendar');
  assert.equal(await page.textContent('#cal-scope'), 'Active account only.');
  await reopen('score');
  assert.equal(await page.locator('#score-scope').isHidden(), true);
});

test('export says that its file is being saved; an import shows its upload and then "Importing…"', async () => {
  await reopen('data');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-link')]);
  assert.equal(download.suggestedFilename(), 'kovra_export.kovra');
  await page.locator('#export-msg.ok').waitFor();
  assert.match(await page.textContent('#export-msg'), /^Export started: kovra_export\.kovra is being saved/);
  const file = await download.path();

  const seen = await textsSeen('#import-form', async () => {
    await page.setInputFiles('#import-file', file);
    await page.click('#import-button');
    await page.locator('#import-msg.ok').waitFor();
  });
  assert.ok(seen.includes('PROGRESS:'), `a bar: ${seen}`);
  assert.ok(seen.includes('SPAN:Importing…'), `"Importing…": ${seen}`);
  assert.equal(await page.locator('#import-progress').isHidden(), true);
  assert.equal(await page.textContent('#import-result dd[data-key=skipped]'), '14');
});

test('figures read the same under any browser locale', async () => {
  const { page: german, context } = await openPage(session.browser, session.server, { locale: 'de-DE' });
  await german.click('.tabs a[data-view="curves"]');
  await german.waitForFunction(() => document.querySelector('#curves-kpis .kpi .v')?.textContent);
  assert.equal(await german.textContent('#curves-kpis .kpi .v'), '50,000.00');
  await context.close();
  assert.deepEqual(problems, []);
});
