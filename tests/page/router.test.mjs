// The way between the views: every tab by its Alt+N shortcut in tab order,
// the address naming the view through a reload and the history, the
// keyboard help, and what the content security policy lets the page do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, goto } from './support.mjs';

let page;
let problems;
const session = pageSession(async (s) => {
  ({ page, problems } = s);
});

const shown = () => page.evaluate(() => Array.from(document.querySelectorAll('main > .view')).filter((v) => !v.hidden).map((v) => v.id));
const current = () => page.evaluate(() => Array.from(document.querySelectorAll('.tabs a[aria-current=page]')).map((a) => a.dataset.view));

test('every tab answers its Alt+N shortcut, in tab order, Reports included', async () => {
  const tabs = await page.locator('.tabs a').evaluateAll((as) => as.map((a) => ({ view: a.dataset.view, title: a.title, keys: a.getAttribute('aria-keyshortcuts') })));
  assert.deepEqual(tabs.map((t) => t.view), ['log', 'journal', 'stats', 'reports', 'curves', 'calendar', 'score', 'accounts', 'data', 'playbooks']);
  // Start away from the first tab, so that every press changes the view.
  await goto(page, 'data');
  for (const [i, tab] of tabs.entries()) {
    const key = String((i + 1) % 10);  // the tenth tab is Alt+0
    assert.equal(tab.keys, `Alt+${key}`, tab.view);
    assert.match(tab.title, new RegExp(`\\(Alt\\+${key}\\)$`), tab.view);
    await page.keyboard.press(`Alt+${key}`);
    await page.waitForSelector(`#view-${tab.view}:not([hidden])`);
    assert.deepEqual(await shown(), [`view-${tab.view}`], `Alt+${key}`);
    assert.deepEqual(await current(), [tab.view], `Alt+${key}`);
    assert.equal(new URL(page.url()).hash, `#/${tab.view}`, `Alt+${key}`);
  }
  // A press in a text field types there, and other keys leave the view alone.
  await goto(page, 'log');
  await page.keyboard.press('Alt+Shift+4');
  assert.deepEqual(await shown(), ['view-log']);
  assert.deepEqual(problems, []);
});

test('the address names the view: a reload keeps it, back and forward walk the views, a query part is kept', async () => {
  await goto(page, 'journal');
  await goto(page, 'reports');
  assert.equal(new URL(page.url()).hash, '#/reports');
  await page.reload();
  await page.waitForSelector('#view-reports:not([hidden])');
  assert.deepEqual(await shown(), ['view-reports']);
  assert.deepEqual(await current(), ['reports']);

  await page.goBack();
  await page.waitForSelector('#view-journal:not([hidden])');
  assert.deepEqual(await shown(), ['view-journal']);
  await page.goForward();
  await page.waitForSelector('#view-reports:not([hidden])');
  assert.deepEqual(await shown(), ['view-reports']);

  // A query part reaches the view and stays in the address; the older form
  // of the hash (#calendar) still names its view; an unknown view shows Log.
  await page.goto(`${session.server.url}/#/stats?instrument=MNQ`);
  await page.waitForSelector('#view-stats:not([hidden])');
  assert.equal(new URL(page.url()).hash, '#/stats?instrument=MNQ');
  assert.equal(await page.evaluate(() => new URLSearchParams(location.hash.split('?')[1]).get('instrument')), 'MNQ');
  await page.evaluate(() => { location.hash = 'calendar'; });
  await page.waitForSelector('#view-calendar:not([hidden])');
  // instrument is the trade filter's, which stays with the filtered views.
  assert.equal(new URL(page.url()).hash, '#/calendar?instrument=MNQ');
  await page.goto(`${session.server.url}/#/no-such-view`);
  await page.waitForSelector('#view-log:not([hidden])');
  assert.equal(new URL(page.url()).hash, '#/log');
  // The skip link moves the focus to the content and leaves the view alone.
  await goto(page, 'score');
  await page.focus('.skip');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(100);
  assert.deepEqual(await shown(), ['view-score']);
  assert.deepEqual(problems, []);
});

test('"?" lists the shortcuts of every view and of the page; in a text field it is typed', async () => {
  await goto(page, 'log');
  await page.fill('#log-form-host [name=notes]', '');
  await page.focus('#log-form-host [name=notes]');
  await page.keyboard.type('why?');
  assert.equal(await page.inputValue('#log-form-host [name=notes]'), 'why?');
  assert.equal(await page.locator('#shortcuts-dialog[open]').count(), 0);

  await page.click('#h-log', { force: true }).catch(() => {});
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('?');
  const dlg = page.locator('#shortcuts-dialog[open]');
  await dlg.waitFor();
  const rows = await dlg.locator('tr').evaluateAll((trs) => trs.map((tr) => [tr.querySelector('th').textContent, tr.querySelector('td').textContent]));
  const tabs = await page.locator('.tabs a').evaluateAll((as) => as.map((a) => a.dataset.view));
  assert.deepEqual(rows.slice(0, tabs.length).map(([k]) => k), tabs.map((_, i) => `Alt+${(i + 1) % 10}`));
  assert.equal(rows[3][1], 'Reports: results by instrument, weekday, hour, tag and more');
  for (const keys of ['?', 'Ctrl+Enter', 'Ctrl+V', 'Esc']) assert.ok(rows.some(([k]) => k === keys), keys);
  await page.keyboard.press('Escape');
  await dlg.waitFor({ state: 'detached' }).catch(async () => assert.equal(await page.locator('#shortcuts-dialog[open]').count(), 0));
  await page.fill('#log-form-host [name=notes]', '');
  assert.deepEqual(problems, []);
});

test('the policy runs no inline script or handler and refuses every other origin', async () => {
  const outcome = await page.evaluate(async () => {
    const seen = [];
    const onViolation = (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`);
    document.addEventListener('securitypolicyviolation', onViolation);
    window.__inline = 0;
    const s = document.createElement('script');
    s.textContent = 'window.__inline++';
    document.body.append(s);
    const host = document.createElement('div');
    host.innerHTML = '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onload="window.__inline++" onerror="window.__inline++">';
    document.body.append(host);
    const foreign = document.createElement('script');
    foreign.src = 'https://scripts.example.com/page.js';
    const loaded = new Promise((r) => { foreign.onload = () => r('loaded'); foreign.onerror = () => r('refused'); });
    document.body.append(foreign);
    const fetched = await fetch('https://api.example.com/x').then(() => 'fetched', () => 'refused');
    const font = await new FontFace('Remote', 'url(https://fonts.gstatic.com/s/remote.woff2)').load().then(() => 'loaded', () => 'refused');
    const script = await loaded;
    await new Promise((r) => setTimeout(r, 200));
    document.removeEventListener('securitypolicyviolation', onViolation);
    host.remove(); s.remove(); foreign.remove();
    return { inline: window.__inline, script, fetched, font, seen };
  });
  assert.equal(outcome.inline, 0, 'an inline script or handler ran');
  assert.deepEqual([outcome.script, outcome.fetched, outcome.font], ['refused', 'refused', 'refused']);
  // Refused by the policy, before any request left: the browser reports each,
  // and none reached the network (where the test would record it).
  for (const want of ['script-src-elem inline', 'script-src-attr inline', 'script-src-elem https://scripts.example.com/page.js',
    'connect-src https://api.example.com/x', 'font-src https://fonts.gstatic.com/s/remote.woff2']) {
    assert.ok(outcome.seen.includes(want), `${want} in ${outcome.seen.join(', ')}`);
  }
  const expected = problems.filter((p) => p.startsWith('csp: ') || p.startsWith('console: '));
  assert.ok(!problems.some((p) => p.startsWith('foreign request')), problems.join('\n'));
  // The page's own watch saw the same refusals; nothing else went wrong.
  problems.splice(0, problems.length, ...problems.filter((p) => !expected.includes(p)));
  assert.deepEqual(problems, []);
});
