// The one trade filter above the Journal, Statistics, Reports, Curves,
// Calendar and Score: every view sends filterParams() with its own query, so
// each shows the same trades. The filter lives in the URL hash
// (#/stats?instrument=MNQ&weekday=2), stays when moving between these views,
// shows what is active as chips with a one-click clear, can be saved under a
// name (GET/POST/DELETE /api/saved-filters), and downloads its trades as a
// spreadsheet (GET /api/trades.csv).
import { $, h, fill } from '../core/dom.js';
import { api, query } from '../core/api.js';
import { state, on, allParam } from '../core/store.js';
import { refresh } from '../core/router.js';
import { toast } from './toast.js';

export const FILTERED_VIEWS = ['journal', 'stats', 'reports', 'curves', 'calendar', 'score'];

const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
const FIELDS = [
  { key: 'instrument', label: 'Instrument', hint: 'MNQ, ES' },
  { key: 'direction', label: 'Direction', options: [['long', 'Long'], ['short', 'Short']] },
  { key: 'model', label: 'Model', options: [['continuation', 'Continuation'], ['reversal', 'Reversal']] },
  { key: 'outcome', label: 'Outcome', options: [['win', 'Win'], ['loss', 'Loss'], ['breakeven', 'Breakeven'], ['none', 'None']] },
  { key: 'weekday', label: 'Weekday', options: WEEKDAYS.map((d, i) => [String(i + 1), d]) },
  { key: 'hour', label: 'Hour', hint: '09, 10' },
  { key: 'tags', label: 'All tags', hint: 'orb, news' },
  { key: 'tag_any', label: 'Any tag', hint: 'a+, scalp' },
  { key: 'tag_not', label: 'Not tagged', hint: 'news' },
];
const KEYS = FIELDS.map((f) => f.key);

let current = {};
let saved = [];
let compareId = '';

// The active parts of the filter, as query parameters.
export const filterParams = () => ({ ...current });

// Statistics and Reports set the filter (A) beside a saved one (B): B's
// name, query parameters and chips' text, or null when nothing is compared.
export function compareFilter() {
  const s = saved.find((x) => x.id === compareId);
  if (!s) return null;
  const params = fromParams(new URLSearchParams(s.query));
  return { name: s.name, params, chips: describe(params) };
}

// The chips' text of a filter, "All trades" for none.
export function describe(params) {
  const parts = Object.entries(params).map(([k, v]) => chipText(k, v));
  return parts.length ? parts.join(' · ') : 'All trades';
}

function fromParams(params) {
  const out = {};
  for (const k of KEYS) {
    const v = params.get(k);
    if (v) out[k] = v;
  }
  return out;
}

const sameFilter = (a, b) => new URLSearchParams(a).toString() === new URLSearchParams(b).toString();

function chipText(key, value) {
  const field = FIELDS.find((f) => f.key === key);
  const shown = field.options
    ? value.split(',').map((v) => field.options.find(([k]) => k === v.trim())?.[1] || v).join(', ')
    : value;
  return `${field.label}: ${shown}`;
}

function render() {
  const form = $('#filter-form');
  for (const f of FIELDS) form.elements[f.key].value = current[f.key] || '';
  fill($('#filter-chips'), Object.entries(current).map(([k, v]) => h('span', { class: 'chip filter-chip', dataset: { key: k } },
    chipText(k, v), h('button', { type: 'button', 'aria-label': `Clear ${k}`, title: 'Clear', onclick: () => set({ ...current, [k]: undefined }) }, '×'))));
  $('#filter-clear').hidden = !Object.keys(current).length;
  $('#filter-csv').href = `/api/trades.csv${query({ ...current, ...allParam() })}`;
  fill($('#filter-saved'), h('option', { value: '' }, saved.length ? 'Saved filters…' : 'No saved filters'),
    saved.map((s) => h('option', { value: s.id }, s.name)));
  fill($('#filter-compare'), h('option', { value: '' }, '—'), saved.map((s) => h('option', { value: s.id }, s.name)));
  $('#filter-compare').value = saved.some((s) => s.id === compareId) ? compareId : '';
  $('#filter-delete').hidden = !saved.some((s) => sameFilter(fromParams(new URLSearchParams(s.query)), current) && Object.keys(current).length);
}

// Makes `next` the filter: the address and the view follow.
function set(next) {
  const clean = {};
  for (const k of KEYS) if (next[k] !== undefined && String(next[k]).trim() !== '') clean[k] = String(next[k]).trim();
  current = clean;
  const params = new URLSearchParams(state.params);
  for (const k of KEYS) params.delete(k);
  for (const [k, v] of Object.entries(current)) params.set(k, v);
  state.params = params;
  const q = params.toString();
  history.replaceState(history.state, '', `#/${state.view}${q ? `?${q}` : ''}`);
  render();
  return refresh();
}

async function loadSaved() {
  try {
    saved = await api('/api/saved-filters');
  } catch (err) {
    toast(err.message, 'error');
  }
  render();
}

async function saveCurrent() {
  if (!Object.keys(current).length) return toast('Set a filter first.', 'error');
  const name = $('#filter-name').value;
  if (!name.trim()) return toast('Give the filter a name first.', 'error');
  try {
    await api('/api/saved-filters', { method: 'POST', json: { name: name.trim(), query: new URLSearchParams(current).toString() } });
    toast(`Saved "${name.trim()}".`);
    $('#filter-name').value = '';
  } catch (err) {
    toast(err.message, 'error');
  }
  return loadSaved();
}

async function deleteCurrent() {
  const match = saved.find((s) => sameFilter(fromParams(new URLSearchParams(s.query)), current));
  if (!match) return;
  try {
    await api(`/api/saved-filters/${match.id}`, { method: 'DELETE' });
  } catch (err) {
    toast(err.message, 'error');
  }
  await loadSaved();
}

export function mountFilterBar() {
  const form = $('#filter-form');
  fill($('#filter-fields'), FIELDS.map((f) => h('label', null, h('span', null, f.label), f.options
    ? h('select', { name: f.key }, h('option', { value: '' }, 'Any'), f.options.map(([v, t]) => h('option', { value: v }, t)))
    : h('input', { name: f.key, type: 'text', placeholder: f.hint, autocomplete: 'off', size: 8 }))));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    set(Object.fromEntries(FIELDS.map((f) => [f.key, form.elements[f.key].value])));
  });
  for (const f of FIELDS.filter((x) => x.options)) form.elements[f.key].addEventListener('change', () => form.requestSubmit());
  $('#filter-clear').addEventListener('click', () => set({}));
  $('#filter-save').addEventListener('click', saveCurrent);
  $('#filter-delete').addEventListener('click', deleteCurrent);
  $('#filter-saved').addEventListener('change', (e) => {
    const s = saved.find((x) => x.id === e.target.value);
    e.target.value = '';
    if (s) set(fromParams(new URLSearchParams(s.query)));
  });
  $('#filter-compare').addEventListener('change', (e) => {
    compareId = e.target.value;
    refresh();
  });
  // The filter comes from the address when it names one, and is kept when a
  // tab (whose link has no filter) opens another filtered view.
  on('route', ({ name, params }) => {
    const bar = $('#filter-bar');
    bar.hidden = !FILTERED_VIEWS.includes(name);
    $('#filter-compare-box').hidden = name !== 'stats' && name !== 'reports';
    if (bar.hidden) return;
    const named = fromParams(params);
    if (Object.keys(named).length) {
      current = named;
    } else if (Object.keys(current).length) {
      const kept = new URLSearchParams(params);
      for (const [k, v] of Object.entries(current)) kept.set(k, v);
      state.params = kept;
      history.replaceState(history.state, '', `#/${name}?${kept.toString()}`);
    }
    render();
  });
  on('scope', render);
  loadSaved();
}
