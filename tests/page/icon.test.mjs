// The page's favicon comes from the program's own static folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession } from './support.mjs';

let page;
let problems;
const session = pageSession(async (s) => {
  ({ page, problems } = s);
});

test('every icon of the page is served from its own origin as an image', async () => {
  await page.goto(session.server.url);
  const icons = await page.locator('link[rel="icon"]').evaluateAll((links) => links.map((l) => l.href));
  assert.ok(icons.length >= 1);
  for (const href of icons) {
    assert.equal(new URL(href).origin, session.server.url, href);
    const r = await page.request.get(href);
    assert.equal(r.status(), 200, href);
    assert.match(r.headers()['content-type'], /^image\/(svg\+xml|png)/, href);
  }
  assert.deepEqual(problems, []);
});
