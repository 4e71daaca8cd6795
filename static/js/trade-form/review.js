// A trade's review in its dialog: the playbook, the criteria of it the trade
// met (checkboxes), its mistakes (chips) and a grade (keys A to F, also
// typed while the block has focus). Saved as a whole with
// PUT /api/trades/<id>/review.
import { h, clear, fill } from '../core/dom.js';
import { api } from '../core/api.js';
import { emit, on } from '../core/store.js';
import { reportError, toast } from '../ui/toast.js';

export const GRADES = ['A', 'B', 'C', 'D', 'E', 'F'];

// The shared lists, read once and again after any change to them.
let lists = null;
on('playbooks', () => { lists = null; });

export async function reviewLists() {
  if (!lists) {
    const [playbooks, mistakes] = await Promise.all([api('/api/playbooks'), api('/api/mistakes')]);
    lists = { playbooks, mistakes };
  }
  return lists;
}

export const emptyReview = () => ({ playbook_id: null, criteria: [], mistakes: [], grade: null });

// The review block for trade `t`; onSaved(review) after a save.
export function reviewEditor(t, { onSaved } = {}) {
  const review = { ...emptyReview(), ...(t.review || {}) };
  review.criteria = [...review.criteria];
  review.mistakes = [...review.mistakes];
  const host = h('div', { class: 'review', tabindex: '-1', 'aria-label': 'Review' });
  const msg = h('div', { class: 'msg', role: 'alert' });

  const render = (data) => {
    const book = data.playbooks.find((p) => p.id === review.playbook_id);
    // Archived playbooks and mistakes stay offered only where the trade has them.
    const books = data.playbooks.filter((p) => !p.archived || p.id === review.playbook_id);
    const select = h('select', { name: 'playbook_id', 'aria-label': 'Playbook', onchange: (e) => {
      review.playbook_id = e.target.value || null;
      review.criteria = [];
      render(data);
    } }, h('option', { value: '' }, 'No playbook'),
    books.map((p) => h('option', { value: p.id, selected: p.id === review.playbook_id }, p.archived ? `${p.name} (archived)` : p.name)));
    const criteria = book ? h('fieldset', { class: 'review-criteria' }, h('legend', null, 'Criteria met'),
      book.criteria.length ? book.criteria.map((c) => h('label', { class: 'check' },
        h('input', { type: 'checkbox', value: c.id, checked: review.criteria.includes(c.id), onchange: (e) => {
          review.criteria = e.target.checked ? [...review.criteria, c.id] : review.criteria.filter((x) => x !== c.id);
        } }), c.text)) : h('span', { class: 'muted small' }, 'This playbook has no criteria.')) : null;
    const mistakes = h('div', { class: 'review-mistakes', role: 'group', 'aria-label': 'Mistakes' },
      h('span', { class: 'muted small' }, 'Mistakes:'),
      data.mistakes.filter((m) => !m.archived || review.mistakes.includes(m.id)).map((m) => h('button', {
        type: 'button', class: 'chip', 'aria-pressed': review.mistakes.includes(m.id) ? 'true' : 'false', dataset: { id: m.id },
        onclick: (e) => {
          const on = !review.mistakes.includes(m.id);
          review.mistakes = on ? [...review.mistakes, m.id] : review.mistakes.filter((x) => x !== m.id);
          e.currentTarget.setAttribute('aria-pressed', on ? 'true' : 'false');
        } }, m.label)));
    const gradeKeys = h('div', { class: 'review-grade', role: 'group', 'aria-label': 'Grade' },
      h('span', { class: 'muted small' }, 'Grade:'),
      GRADES.map((g) => h('button', { type: 'button', class: 'grade-key', 'aria-pressed': review.grade === g ? 'true' : 'false',
        dataset: { grade: g }, onclick: () => setGrade(g === review.grade ? null : g) }, g)));
    fill(host, h('div', { class: 'review-head' }, h('strong', null, 'Review'), select), criteria, mistakes, gradeKeys, msg,
      h('div', { class: 'actions' }, h('button', { type: 'button', class: 'save-review', onclick: save }, 'Save review')));
  };

  const setGrade = (g) => {
    review.grade = g;
    for (const b of host.querySelectorAll('.grade-key')) b.setAttribute('aria-pressed', b.dataset.grade === g ? 'true' : 'false');
  };

  async function save() {
    try {
      const answer = await api(`/api/trades/${encodeURIComponent(t.id)}/review`, { method: 'PUT', json: review });
      t.review = answer.review || undefined;
      if (!answer.review) delete t.review;
      toast('Review saved');
      emit('reviewed', { id: t.id });
      onSaved?.(answer.review);
    } catch (err) { reportError(msg, err); }
  }

  // A to F typed in the block (not in its select) set the grade.
  host.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'SELECT' || e.ctrlKey || e.metaKey || e.altKey) return;
    const g = e.key.toUpperCase();
    if (GRADES.includes(g)) { e.preventDefault(); setGrade(g); }
  });
  fill(host, h('span', { class: 'muted small' }, 'Loading the review…'));
  reviewLists().then(render, (err) => { clear(host); host.append(msg); reportError(msg, err); });
  host.save = save;
  return host;
}
