// The build makes the program directory with the page's vendored libraries
// or not at all: without node_modules' Chart.js it stops and says what to
// install, where it once made a page with empty chart cards.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovra-vendor-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// A source tree of links to this one, with a node_modules of its own.
function sourceTree(name, withChart) {
  const dir = path.join(tmp, name);
  fs.mkdirSync(dir);
  for (const entry of ['CMakeLists.txt', 'src', 'static', 'templates', 'scripts', 'bench', 'fuzz', 'tests']) {
    if (fs.existsSync(path.join(repo, entry))) fs.symlinkSync(path.join(repo, entry), path.join(dir, entry));
  }
  const chart = path.join(dir, 'node_modules/chart.js/dist');
  fs.mkdirSync(chart, { recursive: true });
  if (withChart) fs.copyFileSync(path.join(repo, 'node_modules/chart.js/dist/chart.umd.js'), path.join(chart, 'chart.umd.js'));
  return dir;
}

function buildResources(dir) {
  const build = path.join(dir, 'build');
  const run = (args) => spawnSync('cmake', args, { encoding: 'utf8', env: { ...process.env, CMAKE_CXX_COMPILER_LAUNCHER: '' } });
  const configure = run(['-S', dir, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release', '-DKOVRA_TESTS=OFF']);
  assert.equal(configure.status, 0, configure.stderr);
  const made = run(['--build', build, '--target', 'resources']);
  // CMake wraps its messages; the words are what count.
  return { status: made.status, output: (made.stdout + made.stderr).replace(/\s+/g, ' '), build };
}

test('without the vendored Chart.js the build fails and names the file and the fix', () => {
  const { status, output, build } = buildResources(sourceTree('bare', false));
  assert.notEqual(status, 0, output);
  assert.match(output, /The page's vendored files are missing: node_modules\/chart\.js\/dist\/chart\.umd\.js\./);
  assert.match(output, /bash scripts\/setup\.sh/);
  assert.ok(!fs.existsSync(path.join(build, 'static/vendor/chart.umd.js')));
});

test('with it the program directory holds the library beside the page modules', () => {
  const { status, output, build } = buildResources(sourceTree('full', true));
  assert.equal(status, 0, output);
  assert.ok(fs.statSync(path.join(build, 'static/vendor/chart.umd.js')).size > 100000);
  assert.ok(fs.existsSync(path.join(build, 'static/js/main.js')));
});
