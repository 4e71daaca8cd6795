// Fails when the page's modules import each other in a circle, naming it.
// A circle makes the order of start-up depend on which module loads first.
//   node scripts/module_cycles.mjs [folder]      (default static/js)
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(process.argv[2] || 'static/js');
const files = fs.readdirSync(root, { recursive: true }).filter((f) => f.endsWith('.js')).map((f) => path.join(root, f));
const IMPORT = /^\s*(?:import|export)\s[^'"]*?from\s*['"](\.{1,2}\/[^'"]+)['"]|^\s*import\s*['"](\.{1,2}\/[^'"]+)['"]/gm;
const graph = new Map();
for (const file of files) {
  const text = fs.readFileSync(file, 'utf8');
  graph.set(file, [...text.matchAll(IMPORT)].map((m) => path.resolve(path.dirname(file), m[1] || m[2])));
}

const state = new Map(); // file -> 'open' | 'done'
const stack = [];
let found = null;
function visit(file) {
  if (found) return;
  state.set(file, 'open');
  stack.push(file);
  for (const dep of graph.get(file) || []) {
    if (!graph.has(dep)) {
      found = [`${path.relative(root, file)} imports ${path.relative(root, dep)}, which does not exist`];
      return;
    }
    if (state.get(dep) === 'open') {
      found = [...stack.slice(stack.indexOf(dep)), dep].map((f) => path.relative(root, f));
      return;
    }
    if (!state.has(dep)) visit(dep);
    if (found) return;
  }
  stack.pop();
  state.set(file, 'done');
}
for (const file of [...graph.keys()].sort()) if (!state.has(file)) visit(file);
if (found) {
  console.error(`module imports: ${found.join(' -> ')}`);
  process.exit(1);
}
console.log(`module imports: ${graph.size} modules, no circle`);
