// How the views look on a real journal: nothing overflows at the window's
// smallest size, every text is readable in both colour schemes, and the
// pieces of a form or a row line up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, seedJournal, goto, screenshot } from './support.mjs';
import { lowContrastTexts, overflowingBoxes } from './measure.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
  await seedJournal(page);
  await page.reload();
  await page.waitForSelector('#account-select option', { state: 'attached' });
});

const VIEWS = ['log', 'journal', 'stats', 'playbooks', 'reports', 'curves', 'calendar', 'score', 'accounts', 'data'];

async function show(view) {
  await goto(page, view === 'log' ? 'data' : 'log');
  await goto(page, view);
  // Each view has drawn once its loader's requests have settled.
  await page.waitForLoadState('networkidle');
  await page.waitForTimeout(150);
}

async function calendarMonthWithTrades() {
  await page.evaluate(() => { location.hash = 'calendar'; });
  await page.waitForSelector('#view-calendar:not([hidden])');
  while (!(await page.locator('.month-grid .day.pos, .month-grid .day.neg').count())) {
    await page.click('#cal-prev');
    await page.waitForTimeout(100);
  }
}

test('at the smallest window (1024x640) and the opening one (1440x900) no view is wider than the window or clips its content', async () => {
  for (const [width, height, scheme] of [[1024, 640, 'light'], [1024, 640, 'dark'], [1440, 900, 'light'], [1440, 900, 'dark']]) {
    await page.setViewportSize({ width, height });
    await page.emulateMedia({ colorScheme: scheme });
    for (const view of VIEWS) {
      await show(view);
      if (view === 'calendar') await calendarMonthWithTrades();
      assert.deepEqual(await page.evaluate(overflowingBoxes, `#view-${view}`), [], `${view} (${width}, ${scheme})`);
      await screenshot(page, `chromium-${view}-${width}-${scheme}`);
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
});

test('journal rows stay one line high at 1024 px: whole tag chips, one row line across every cell', async () => {
  await page.setViewportSize({ width: 1024, height: 640 });
  await show('journal');
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#journal-table tbody tr')).slice(0, 12).map((tr) => ({
    height: tr.getBoundingClientRect().height,
    displays: Array.from(tr.cells).filter((td) => td.getClientRects().length).map((td) => getComputedStyle(td).display),
    bottoms: Array.from(tr.cells).filter((td) => td.getClientRects().length).map((td) => Math.round(td.getBoundingClientRect().bottom)),
    // A chip whose text wraps grows taller than one line of its text.
    chips: Array.from(tr.querySelectorAll('.tag')).filter((c) => c.getClientRects().length)
      .map((c) => c.getBoundingClientRect().height <= parseFloat(getComputedStyle(c).fontSize) * 1.8),
    thumbs: tr.querySelectorAll('.thumb').length,
  })));
  assert.ok(rows.some((r) => r.thumbs > 0), 'the fixture shows screenshots in the rows');
  for (const r of rows) {
    assert.ok(r.height <= 48, `row height ${r.height}`);
    assert.ok(r.displays.every((d) => d === 'table-cell'), `cells: ${r.displays}`);
    assert.equal(new Set(r.bottoms).size, 1, `cell bottoms ${r.bottoms}`);
    assert.ok(r.chips.length && r.chips.every(Boolean), 'a tag chip broke over two lines');
  }
});

test('every text reaches WCAG AA contrast in both colour schemes, in every view and state', async () => {
  await page.setViewportSize({ width: 1440, height: 900 });
  const failures = [];
  const check = async (where, root = 'body') => {
    for (const f of await page.evaluate(lowContrastTexts, root)) failures.push(`${where}: ${f}`);
  };
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const view of VIEWS) {
      await show(view);
      if (view === 'calendar') await calendarMonthWithTrades();
      if (view === 'journal') await page.locator('#journal-tags .chip').first().click();
      await check(`${view} ${scheme}`);
    }
    // The log form with each direction and model selected, an error under
    // the prices, and the toast of a logged trade.
    await show('log');
    for (const value of ['short', 'long']) {
      await page.locator(`#log-form-host input[name=direction][value=${value}]`).check({ force: true });
      await check(`log ${value} ${scheme}`, '#view-log');
    }
    await page.locator('#log-form-host input[name=model_type][value=reversal]').check({ force: true });
    await page.click('#log-form-host button[type=submit]');
    await check(`log refusal ${scheme}`, '#view-log');
    await page.fill('#log-form-host input[name=pnl]', '125');
    await page.click('#log-form-host button[type=submit]');
    await page.locator('.toast', { hasText: 'Trade logged' }).waitFor();
    await check(`toast ${scheme}`, '#toasts');
    await page.locator('#log-form-host input[name=model_type][value=continuation]').check({ force: true });
    // A trade's dialog with its actions, then the edit form.
    await show('journal');
    await page.locator('#journal-table tbody tr').first().click();
    await page.waitForSelector('#trade-dialog[open]');
    await check(`trade dialog ${scheme}`, '#trade-dialog');
    await page.locator('#trade-dialog button', { hasText: 'Edit' }).click();
    await check(`edit dialog ${scheme}`, '#trade-dialog');
    await page.keyboard.press('Escape');
    // The import's refusal of a missing file.
    await show('data');
    await page.click('#import-button');
    await check(`import error ${scheme}`, '#view-data');
  }
  await page.emulateMedia({ colorScheme: 'light' });
  if (process.env.DUMP) console.log(JSON.stringify(failures));
  assert.deepEqual(failures, []);
});

test('form rows, dialog actions, cards and the focus ring line up', async () => {
  await page.setViewportSize({ width: 1024, height: 640 });
  await show('log');
  const edges = await page.evaluate(() => {
    const box = (name) => document.querySelector(`#log-form-host [name=${name}]`).getBoundingClientRect();
    return [['entry_price', 'risk_amount'], ['exit_price', 'pnl'], ['contracts', 'outcome']].map(([a, b]) => [box(a).left, box(b).left, box(a).right, box(b).right]);
  });
  for (const [la, lb, ra, rb] of edges) {
    assert.ok(Math.abs(la - lb) <= 1 && Math.abs(ra - rb) <= 1, `columns differ: ${[la, lb, ra, rb]}`);
  }

  await show('journal');
  await page.locator('#journal-table tbody tr').first().click();
  await page.locator('#trade-dialog button', { hasText: 'Edit' }).click();
  const [cancel, save] = await Promise.all(['Cancel', 'Save changes'].map((t) => page.locator('#trade-dialog button', { hasText: t }).boundingBox()));
  assert.ok(Math.abs(cancel.y - save.y) <= 1 && cancel.x < save.x, `Cancel at ${JSON.stringify(cancel)}, Save at ${JSON.stringify(save)}`);
  await page.keyboard.press('Escape');

  for (const width of [1024, 1440]) {
    await page.setViewportSize({ width, height: 900 });
    await show('stats');
    const tops = await page.locator('#stats-overall .kpi').evaluateAll((cards) => cards.map((c) => Math.round(c.getBoundingClientRect().top)));
    const perRow = [...new Set(tops)].map((t) => tops.filter((x) => x === t).length);
    assert.ok(perRow.every((n) => n === perRow[0]), `cards per row at ${width}: ${perRow}`);
  }

  // The keyboard focus ring of a tab lies inside the tab strip, which clips.
  await page.locator('.tabs a[data-view=journal]').focus();
  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const a = document.activeElement;
    const s = getComputedStyle(a);
    const grow = parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
    const r = a.getBoundingClientRect();
    const clip = a.closest('.tabs').getBoundingClientRect();
    return { tab: a.matches('.tabs a'), style: s.outlineStyle, inside: r.top - grow >= clip.top - 0.5 && r.bottom + grow <= clip.bottom + 0.5 && r.left - grow >= clip.left - 0.5 };
  });
  assert.deepEqual(ring, { tab: true, style: 'solid', inside: true });

  // The score radar draws its scale over the data, its numbers on the card's colour.
  await show('score');
  const r = await page.evaluate(() => {
    const c = window.Chart.getChart(document.getElementById('chart-score'));
    const o = c.scales.r.options;
    return { z: o.z, backdrop: o.ticks.showLabelBackdrop, colour: o.ticks.backdropColor, surface: getComputedStyle(document.documentElement).getPropertyValue('--surface').trim() };
  });
  assert.ok(r.z > 0 && r.backdrop && r.colour === r.surface, JSON.stringify(r));
  assert.deepEqual(problems, []);
});

test('at 1024 px every tab shows whole beside a long account name, and the saved-filter controls share one line', async () => {
  await page.evaluate(() => fetch('/api/accounts', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Funded account with a long name' }) }));
  await page.reload();
  await page.waitForSelector('#account-select option', { state: 'attached' });
  await page.setViewportSize({ width: 1024, height: 640 });
  await show('stats');
  const strip = await page.evaluate(() => {
    const tabs = document.querySelector('.tabs');
    const clip = tabs.getBoundingClientRect();
    return { scrolls: tabs.scrollWidth > tabs.clientWidth, cut: [...tabs.children].filter((a) => a.getBoundingClientRect().right > clip.right + 0.5).map((a) => a.textContent) };
  });
  assert.deepEqual(strip, { scrolls: false, cut: [] });
  const tops = await page.evaluate(() => ['#filter-saved', '#filter-name', '#filter-save', '#filter-csv'].map((s) => Math.round(document.querySelector(s).getBoundingClientRect().top)));
  assert.equal(new Set(tops).size, 1, `tops: ${tops}`);
  assert.deepEqual(problems, []);
});
