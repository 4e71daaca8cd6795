// The page's modules import each other in one direction: the check that
// lint.sh runs passes on static/js and names a circle where there is one.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovra-modules-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));
const check = (dir) => spawnSync(process.execPath, [path.join(repo, 'scripts/module_cycles.mjs'), dir], { encoding: 'utf8' });

test('the page has no circle of imports; a circle or a missing module fails with its path', () => {
  const page = check(path.join(repo, 'static/js'));
  assert.equal(page.status, 0, page.stderr);

  const write = (name, text) => {
    fs.mkdirSync(path.dirname(path.join(tmp, name)), { recursive: true });
    fs.writeFileSync(path.join(tmp, name), text);
  };
  write('main.js', "import { a } from './views/a.js';\nconsole.log(a);\n");
  write('views/a.js', "import { b } from '../core/b.js';\nexport const a = b;\n");
  write('core/b.js', "export { c as b } from './c.js';\n");
  write('core/c.js', "import '../views/a.js';\nexport const c = 1;\n");
  const circle = check(tmp);
  assert.equal(circle.status, 1);
  assert.match(circle.stderr, /core\/b\.js -> core\/c\.js -> views\/a\.js -> core\/b\.js/);

  write('core/c.js', "import './gone.js';\nexport const c = 1;\n");
  const missing = check(tmp);
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /core\/c\.js imports core\/gone\.js, which does not exist/);
});
