// Logging, finding, editing and deleting a trade through the page, with a
// pasted screenshot and texts that would run as markup if the page let them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageSession, pageApi, addTrades, screenshot, goto, forgiveFailedLoad, XSS, localToday, PNG_BASE64,
} from './support.mjs';

let page;
let problems;
pageSession(async (s) => {
  ({ page, problems } = s);
});

const logForm = () => page.locator('#log-form-host form.trade-form');

async function pastePng(target, name) {
  await page.locator(target).evaluate((el, { b64, name }) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], name, { type: 'image/png' }));
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, { b64: PNG_BASE64, name });
}

async function listTrades(q = '') {
  const r = await pageApi(page, 'GET', `/api/trades${q}`);
  assert.equal(r.status, 200, r.text);
  return r.json;
}

test('a trade logged with a pasted screenshot is stored with every field, and its texts stay text', async () => {
  const form = logForm();
  assert.equal(await form.locator('[name=date]').inputValue(), localToday());
  await form.locator('[name=time]').fill('09:31');
  await form.locator('[name=instrument]').fill('ES');
  await form.locator('.seg-opt:has(input[value=reversal])').click();
  await form.locator('.seg-opt:has(input[value=short])').click();
  await form.locator('[name=entry_price]').fill('5012.25');
  await form.locator('[name=exit_price]').fill('5004.5');
  await form.locator('[name=contracts]').fill('2');
  await form.locator('[name=risk_amount]').fill('200');
  await form.locator('[name=pnl]').fill('387.5');
  assert.equal(await form.locator('[name=outcome]').inputValue(), 'win', 'the outcome follows the P&L sign');
  assert.equal((await form.locator('.r-preview').textContent()).trim(), '+1.94R');
  await form.locator('[name=notes]').fill(`Opening drive ${XSS}\nsecond line`);
  await form.locator('[name=tags]').fill(`news, ORB, ${XSS}`);

  // A clipboard image, and a second file without a usable name as some
  // clipboards deliver it: it is named after its type.
  await pastePng('#log-form-host [name=notes]', `${XSS}.png`);
  await pastePng('#log-form-host [name=notes]', 'image');
  await page.waitForSelector('#log-form-host .preview:nth-child(2)');
  const captions = await form.locator('.preview figcaption').allTextContents();
  assert.equal(captions[0], `${XSS}.png`);
  assert.match(captions[1], /^screenshot_\d{4}-\d{2}-\d{2}_\d{6}\.png$/);
  await form.locator('.preview:nth-child(2) .remove').click();
  assert.equal(await form.locator('.preview').count(), 1);

  // Files dropped on the form join the previews; a file that is not an
  // image is left out with a message.
  await page.locator('#log-form-host .drop').evaluate((el, b64) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'dropped.png', { type: 'image/png' }));
    dt.items.add(new File(['hello'], 'notes.txt', { type: 'text/plain' }));
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, PNG_BASE64);
  assert.deepEqual(await form.locator('.preview figcaption').allTextContents(), [`${XSS}.png`, 'dropped.png']);
  await form.locator('.msg.error', { hasText: '1 file is not an image' }).waitFor();
  await form.locator('.preview:nth-child(2) .remove').click();
  await screenshot(page, 'log-filled');

  await form.locator('[name=notes]').press('Control+Enter');
  await page.waitForSelector('.toast:has-text("Trade logged")');
  await page.waitForSelector('#today-list .mini-trade');

  const [t] = await listTrades();
  assert.deepEqual(
    [t.date, t.time, t.instrument, t.model_type, t.direction, t.entry_price, t.exit_price, t.contracts, t.risk_amount, t.pnl, t.outcome, t.tags],
    [localToday(), '09:31', 'ES', 'reversal', 'short', 5012.25, 5004.5, 2, 200, 387.5, 'win', `news, ORB, ${XSS}`]);
  // Form encoding sends line ends as CRLF; the text itself is kept as typed.
  assert.equal(t.notes.replace(/\r\n/g, '\n'), `Opening drive ${XSS}\nsecond line`);
  assert.equal(t.images.length, 1);
  assert.equal(t.images[0].filename, `${XSS}.png`);
  assert.ok(t.images[0].thumbnail.length > 0, 'the screenshot arrived as an image');

  // The form is ready for the next trade and remembers the instrument.
  assert.equal(await form.locator('[name=pnl]').inputValue(), '');
  assert.equal(await form.locator('.preview').count(), 0);
  await page.reload();
  await page.waitForSelector('#log-form-host form');
  assert.equal(await logForm().locator('[name=instrument]').inputValue(), 'ES');
  await page.waitForFunction(() => /Trades\s*1/.test(document.querySelector('#session-bar').textContent));
  assert.match(await page.locator('#session-bar').textContent(), /P&L\s*\+387\.50/);
});

test('the journal finds the trade by tag chip, shows it in detail with the full-size screenshot, and edits it whole', async () => {
  await addTrades(page, [
    { date: '2024-03-04', time: '10:00', instrument: 'NQ', pnl: '-120', risk_amount: '100', tags: 'fade', notes: 'other' },
  ]);
  await goto(page, 'journal');
  await page.waitForSelector('#journal-table tbody tr:nth-child(2)');
  assert.equal(await page.locator('#journal-table tbody tr').count(), 2);

  await page.locator('#journal-tags .chip', { hasText: 'news' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 1);
  const row = page.locator('#journal-table tbody tr').first();
  assert.match(await row.textContent(), /ES/);
  assert.match(await row.textContent(), /\+1\.94R/);
  assert.equal(await row.locator('img.thumb').count(), 1);
  assert.ok(await row.locator('.tag', { hasText: XSS }).isVisible(), 'a tag holding markup is shown as text');
  await screenshot(page, 'journal-filtered');

  await row.click();
  const dlg = page.locator('#trade-dialog');
  await dlg.waitFor();
  assert.equal((await dlg.locator('.notes').textContent()).replace(/\r\n/g, '\n'), `Opening drive ${XSS}\nsecond line`);
  await dlg.locator('.shot-open').click();
  await page.waitForFunction(() => document.querySelector('#viewer-img').naturalWidth === 24);
  assert.equal(await page.locator('#viewer-caption').textContent(), `${XSS}.png`);
  await screenshot(page, 'viewer');
  await page.keyboard.press('Escape');

  await dlg.getByRole('button', { name: 'Edit' }).click();
  const edit = dlg.locator('form.trade-form');
  assert.equal(await edit.locator('[name=time]').inputValue(), '09:31');
  await edit.locator('[name=pnl]').fill('-150');
  await edit.locator('[name=outcome]').selectOption('loss');
  await pastePng('#trade-dialog [name=notes]', 'second.png');
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await page.waitForSelector('.toast:has-text("Trade updated")');

  const [t] = await listTrades('?tags=news');
  assert.deepEqual(
    [t.time, t.instrument, t.model_type, t.direction, t.entry_price, t.contracts, t.pnl, t.outcome, t.tags, t.rr],
    ['09:31', 'ES', 'reversal', 'short', 5012.25, 2, -150, 'loss', `news, ORB, ${XSS}`, -0.75],
    'fields the edit did not touch keep their values');
  assert.deepEqual(t.images.map((i) => i.filename), [`${XSS}.png`, 'second.png']);
  await page.waitForFunction(() => /−150\.00/.test(document.querySelector('#journal-table tbody tr')?.textContent || ''));
});

test('screenshots and trades are deleted only after confirmation, and errors of the server are shown', async () => {
  const row = page.locator('#journal-table tbody tr').first();
  await row.click();
  const dlg = page.locator('#trade-dialog');
  // The viewer steps through the trade's screenshots both ways, wrapping round.
  await dlg.locator('.shot-open').first().click();
  assert.equal(await page.locator('#viewer-count').textContent(), '1 / 2');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('#viewer-caption').textContent(), 'second.png');
  await page.locator('#viewer-next').click();
  assert.equal(await page.locator('#viewer-caption').textContent(), `${XSS}.png`);
  await page.locator('#viewer-prev').click();
  assert.equal(await page.locator('#viewer-count').textContent(), '2 / 2');
  await page.waitForFunction(() => document.querySelector('#viewer-img').complete && document.querySelector('#viewer-img').naturalWidth === 24);
  await page.keyboard.press('Escape');

  await dlg.locator('.shot figcaption button', { hasText: 'Delete' }).first().click();
  await page.locator('#confirm-cancel').click();
  let [t] = await listTrades('?tags=news');
  assert.equal(t.images.length, 2, 'cancel keeps the screenshot');

  await dlg.locator('.shot figcaption button', { hasText: 'Delete' }).first().click();
  await page.locator('#confirm-ok').click();
  await page.waitForSelector('.toast:has-text("Screenshot deleted")');
  [t] = await listTrades('?tags=news');
  assert.deepEqual(t.images.map((i) => i.filename), ['second.png']);

  // The trade disappears behind the page's back: the edit reports the
  // server's own message instead of failing silently.
  await dlg.getByRole('button', { name: 'Edit' }).click();
  assert.equal((await pageApi(page, 'DELETE', `/api/trades/${t.id}`)).status, 200);
  await dlg.getByRole('button', { name: 'Save changes' }).click();
  await dlg.locator('.msg.error', { hasText: 'Trade not found' }).waitFor();
  forgiveFailedLoad(problems, new RegExp(`/api/trades/${t.id}\\)$`));
  await page.keyboard.press('Escape');

  const [other] = await listTrades();
  await goto(page, 'log');
  await goto(page, 'journal');
  await page.locator('#journal-reset').click();
  await page.waitForFunction(() => document.querySelectorAll('#journal-table tbody tr').length === 1);
  await page.locator('#journal-table tbody tr').first().click();
  await dlg.getByRole('button', { name: 'Delete trade' }).click();
  assert.match(await page.locator('#confirm-text').textContent(), /2024-03-04.*cannot be undone/);
  await page.locator('#confirm-ok').click();
  await page.waitForSelector('.toast:has-text("Trade deleted")');
  assert.deepEqual(await listTrades(), []);
  await page.locator('#journal-empty').waitFor();
  assert.ok(other.id);
});

test('the session bar warns near the daily loss limit and past it', async () => {
  const accounts = (await pageApi(page, 'GET', '/api/accounts')).json;
  const id = accounts.active_id;
  assert.equal((await pageApi(page, 'PUT', `/api/accounts/${id}`, { daily_loss_limit: 500 })).status, 200);
  await addTrades(page, [{ date: localToday(), time: '10:00', pnl: '-400', risk_amount: '100' }]);
  await goto(page, 'data');
  await goto(page, 'log');
  const bar = page.locator('#session-bar');
  await page.waitForSelector('#session-bar.near');
  assert.match(await bar.textContent(), /only 100\.00 left/);
  await screenshot(page, 'session-near');

  await addTrades(page, [{ date: localToday(), time: '10:30', pnl: '-250', risk_amount: '100' }]);
  await goto(page, 'data');
  await goto(page, 'log');
  await page.waitForSelector('#session-bar.over');
  assert.match(await bar.textContent(), /exceeded by 150\.00/);
  await screenshot(page, 'session-over');
});

test('nothing on the page ran injected markup, broke the policy or logged an error', async () => {
  assert.equal(await page.evaluate(() => window.__xss), 0);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.deepEqual(problems, []);
});
