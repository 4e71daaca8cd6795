// The views and the way between them. main.js hands start() one table of
// routes, in tab order: { name, title, tip, mount, load }. From it come the
// view shown for the URL hash (#/reports, with an optional query part
// #/stats?instrument=MNQ that reaches the view as `params`), the tab marked
// current and the Alt+N shortcuts.
//
// Adding a view: write views/<name>.js exporting mount() (run once at
// start-up) and load(params) (run each time the view is shown), give it a
// <section id="view-<name>" class="view" hidden> in templates/index.html,
// and add one entry to the table in main.js. A view never wraps another's
// loader: what several views need changes in core/store.js and is announced
// there as an event.
import { $, $$ } from './dom.js';
import { state, on, emit } from './store.js';

let routes = [];

// "#/stats?instrument=MNQ" -> { name: 'stats', params }; "#stats" as older
// links and bookmarks wrote it names the same view.
export function parseHash(hash = location.hash) {
  const text = hash.replace(/^#\/?/, '');
  const q = text.indexOf('?');
  const name = decodeURIComponent(q < 0 ? text : text.slice(0, q));
  return { name, params: new URLSearchParams(q < 0 ? '' : text.slice(q + 1)) };
}

export function hashOf(name, params) {
  const q = params ? new URLSearchParams(params).toString() : '';
  return `#/${name}${q ? `?${q}` : ''}`;
}

export function show({ name, params = new URLSearchParams() }) {
  const route = routes.find((r) => r.name === name) || routes[0];
  state.view = route.name;
  state.params = route.name === name ? params : new URLSearchParams();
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

// Shows a view by changing the hash, so that back and forward reach it.
export function go(name, params) {
  const hash = hashOf(name, params);
  if (location.hash === hash) return refresh();
  location.hash = hash;
  return Promise.resolve();
}

export function start(table) {
  routes = table;
  window.addEventListener('hashchange', () => show(parseHash()));
  on('activated', refresh);
  on('scope', refresh);
  // Alt+1 to Alt+8 show the first eight views of the original tab order.
  const order = ['log', 'journal', 'stats', 'curves', 'calendar', 'score', 'accounts', 'data'];
  document.addEventListener('keydown', (e) => {
    if (e.altKey && !e.ctrlKey && !e.metaKey && /^[1-8]$/.test(e.key)) {
      e.preventDefault();
      location.hash = order[Number(e.key) - 1];
    }
  });
  return show(parseHash());
}
