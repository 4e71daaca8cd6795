// The views and the way between them. main.js hands install() one table of
// routes in tab order, { name, title, tip, mount, load }; from it come the
// tabs, the Alt+N shortcuts (Alt+1 the first tab, Alt+9 the ninth, Alt+0 the
// tenth) and the view shown for the URL hash: #/reports, with an optional
// query part (#/stats?instrument=MNQ) that reaches the view's load(params)
// and state.params.
//
// Adding a view: write views/<name>.js exporting mount() (run once at
// start-up) and load(params) (run each time the view is shown), give it a
// <section id="view-<name>" class="view" hidden> in templates/index.html,
// and add one entry to the table in main.js. A view never wraps another's
// loader: what several views need changes in core/store.js and is announced
// there as an event.
import { $, $$, h, fill } from './dom.js';
import { state, on, emit } from './store.js';

let routes = [];

const SHORTCUT_KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'];

// "#/stats?instrument=MNQ" -> { name: 'stats', params }; "#stats", as older
// links and bookmarks wrote it, names the same view.
export function parseHash(hash = location.hash) {
  const text = hash.replace(/^#\/?/, '');
  const q = text.indexOf('?');
  let name = q < 0 ? text : text.slice(0, q);
  try { name = decodeURIComponent(name); } catch { name = ''; }
  return { name, params: new URLSearchParams(q < 0 ? '' : text.slice(q + 1)) };
}

export function hashOf(name, params) {
  const q = params ? new URLSearchParams(params).toString() : '';
  return `#/${encodeURIComponent(name)}${q ? `?${q}` : ''}`;
}

export function show({ name, params = new URLSearchParams() }) {
  const known = routes.find((r) => r.name === name);
  const route = known || routes[0];
  state.view = route.name;
  state.params = known ? params : new URLSearchParams();
  // The address always names the view on show, so that a reload, a bookmark
  // or the history brings back this one; replacing it adds no history entry.
  const hash = hashOf(route.name, state.params);
  if (location.hash !== hash) history.replaceState(history.state, '', hash);
  for (const r of routes) $(`#view-${r.name}`).hidden = r !== route;
  for (const a of $$('.tabs a')) {
    if (a.dataset.view === route.name) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  emit('route', { name: route.name, params: state.params });
  return route.load ? route.load(state.params) : Promise.resolve();
}

// Loads the view on show again, as after a change of account or scope.
export function refresh() {
  return show({ name: state.view, params: state.params });
}

// Shows a view through the hash, so that back and forward reach it.
export function go(name, params) {
  const hash = hashOf(name, params);
  if (location.hash === hash) return refresh();
  location.hash = hash;
  return Promise.resolve();
}

function onShortcut(e) {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  // The digit of the key where a layout's Alt+digit types another character.
  const key = /^Digit(\d)$/.exec(e.code || '')?.[1] ?? e.key;
  const route = routes.find((r) => r.shortcut === key);
  if (!route) return;
  e.preventDefault();
  go(route.name);
}

// Builds the tabs and the shortcuts; the first view shows on start().
export function install(table) {
  routes = table.map((r, i) => ({ ...r, shortcut: SHORTCUT_KEYS[i] ?? null }));
  fill($('.tabs'), routes.map((r) => h('a', {
    href: hashOf(r.name), dataset: { view: r.name },
    title: r.shortcut ? `${r.tip || r.title} (Alt+${r.shortcut})` : r.tip || r.title,
    'aria-keyshortcuts': r.shortcut ? `Alt+${r.shortcut}` : null,
  }, r.title)));
  window.addEventListener('hashchange', () => {
    // "#main" of the skip link names an element, not a view.
    const next = parseHash();
    if (location.hash.startsWith('#/') || routes.some((r) => r.name === next.name)) show(next);
  });
  document.addEventListener('keydown', onShortcut);
  on('activated', refresh);
  on('scope', refresh);
  return routes;
}

export function start() {
  return show(parseHash());
}
