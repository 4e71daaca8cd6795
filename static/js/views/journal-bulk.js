// Editing many trades of the Journal at once: "Select" turns a click on a
// row into choosing it (shift-click chooses the run from the last one),
// "Select all" takes every trade the filter lists, and the bar sets the
// playbook or grade, adds or removes tags and mistakes, or deletes them, in
// one POST /api/trades/bulk.
import { $, $$, h, fill } from '../core/dom.js';
import { api } from '../core/api.js';
import { emit } from '../core/store.js';
import { toast, reportError } from '../ui/toast.js';
import { confirmAction } from '../ui/confirm.js';
import { reviewLists, GRADES } from '../trade-form/review.js';

const bulk = { on: false, ids: new Set(), last: -1, trades: () => [], reload: () => {} };

export const selecting = () => bulk.on;
export const isChosen = (id) => bulk.ids.has(id);

function mark() {
  for (const tr of $$('#journal-table tbody tr')) {
    const on = bulk.ids.has(tr.dataset.id);
    tr.classList.toggle('chosen', on);
    tr.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  const count = $('#bulk-count');
  if (count) count.textContent = `${bulk.ids.size} selected`;
}

// A click on the row at `index` of the listed trades.
export function choose(index, shift) {
  const trades = bulk.trades();
  const id = trades[index].id;
  if (shift && bulk.last >= 0) {
    const [a, b] = bulk.last < index ? [bulk.last, index] : [index, bulk.last];
    for (let i = a; i <= b; i++) bulk.ids.add(trades[i].id);
  } else if (bulk.ids.has(id)) {
    bulk.ids.delete(id);
  } else {
    bulk.ids.add(id);
  }
  bulk.last = index;
  mark();
}

// After a new listing: what is no longer listed is no longer chosen.
export function listed() {
  const ids = new Set(bulk.trades().map((t) => t.id));
  for (const id of [...bulk.ids]) if (!ids.has(id)) bulk.ids.delete(id);
  bulk.last = -1;
  mark();
}

async function run(body, msg, done) {
  if (!bulk.ids.size) return reportError(msg, new Error('Select trades first.'));
  try {
    const answer = await api('/api/trades/bulk', { method: 'POST', json: { ids: [...bulk.ids], ...body } });
    toast(answer.status === 'deleted' ? `${answer.deleted} trades deleted` : `${answer.updated} trades updated`);
    if (answer.status === 'deleted') bulk.ids.clear();
    emit('reviewed', {});
    done?.();
    await bulk.reload();
  } catch (err) { reportError(msg, err); }
}

async function renderBar(bar) {
  const msg = h('div', { class: 'msg', role: 'alert' });
  const { playbooks, mistakes } = await reviewLists();
  const pick = (name, label, options) => h('select', { name, 'aria-label': label }, h('option', { value: '' }, label), options);
  const playbook = pick('playbook', 'Set playbook…', [h('option', { value: '-' }, 'No playbook'),
    playbooks.filter((p) => !p.archived).map((p) => h('option', { value: p.id }, p.name))]);
  const grade = pick('grade', 'Set grade…', [h('option', { value: '-' }, 'No grade'), GRADES.map((g) => h('option', { value: g }, g))]);
  const mistake = pick('mistake', 'Mistake…', mistakes.filter((m) => !m.archived).map((m) => h('option', { value: m.id }, m.label)));
  const tag = h('input', { type: 'text', name: 'tag', placeholder: 'Tag', 'aria-label': 'Tag to add or remove' });
  const onChange = (sel, body) => sel.addEventListener('change', () => {
    if (!sel.value) return;
    const v = sel.value === '-' ? null : sel.value;
    run(body(v), msg, () => { sel.value = ''; });
  });
  onChange(playbook, (v) => ({ set: { playbook_id: v } }));
  onChange(grade, (v) => ({ set: { grade: v } }));
  const tagged = (key) => () => tag.value.trim() && run({ [key]: [tag.value.trim()] }, msg, () => { tag.value = ''; });
  const marked = (key) => () => mistake.value && run({ [key]: [mistake.value] }, msg, () => { mistake.value = ''; });
  fill(bar, h('span', { id: 'bulk-count', class: 'muted' }, `${bulk.ids.size} selected`),
    h('button', { type: 'button', class: 'ghost small', onclick: () => { for (const t of bulk.trades()) bulk.ids.add(t.id); mark(); } }, 'Select all'),
    h('button', { type: 'button', class: 'ghost small', onclick: () => { bulk.ids.clear(); mark(); } }, 'Select none'),
    playbook, grade,
    tag, h('button', { type: 'button', class: 'small', onclick: tagged('add_tags') }, 'Add tag'),
    h('button', { type: 'button', class: 'small', onclick: tagged('remove_tags') }, 'Remove tag'),
    mistake, h('button', { type: 'button', class: 'small', onclick: marked('add_mistakes') }, 'Add mistake'),
    h('button', { type: 'button', class: 'small', onclick: marked('remove_mistakes') }, 'Remove mistake'),
    h('button', { type: 'button', class: 'danger small', onclick: async () => {
      if (!bulk.ids.size) return;
      if (!(await confirmAction('Delete trades?', `${bulk.ids.size} trades and their screenshots will be deleted. This cannot be undone.`))) return;
      run({ delete: true }, msg);
    } }, 'Delete'), msg);
}

// Adds the "Select" switch and the bar above the Journal's table.
export function mountBulk(trades, reload) {
  bulk.trades = trades;
  bulk.reload = reload;
  const bar = h('div', { id: 'bulk-bar', class: 'bulk-bar card', hidden: true });
  const toggle = h('button', { type: 'button', id: 'bulk-toggle', class: 'ghost', 'aria-pressed': 'false', onclick: async () => {
    bulk.on = !bulk.on;
    toggle.setAttribute('aria-pressed', bulk.on ? 'true' : 'false');
    bar.hidden = !bulk.on;
    $('#journal-table').classList.toggle('selecting', bulk.on);
    if (!bulk.on) bulk.ids.clear();
    if (bulk.on) await renderBar(bar);
    mark();
  } }, 'Select');
  $('#journal-reset').after(toggle);
  $('#journal-msg').after(bar);
}
