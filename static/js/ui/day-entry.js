import { $, h, fill } from '../core/dom.js';
import { today } from '../core/format.js';
import { api, query } from '../core/api.js';
import { accountParam } from '../core/store.js';
import { toast, showMsg, reportError } from './toast.js';

// What each step of the two 1-to-5 scales means.
export const SCALES = {
  mood: ['Very low', 'Low', 'Even', 'Good', 'Very good'],
  discipline: ['Broke my rules', 'Slipped often', 'Mostly kept', 'Kept my rules', 'Flawless'],
};

// --- the day's entry: an editor used in the calendar and in the dialog
export function dayEditor(iso, entry, onSaved) {
  const msg = h('div', { class: 'msg', role: 'alert' });
  const score = (name, value) => {
    const sel = h('select', { name }, h('option', { value: '' }, '—'), [1, 2, 3, 4, 5].map((n) => h('option', { value: String(n) }, `${n} · ${SCALES[name][n - 1]}`)));
    sel.value = value == null ? '' : String(value);
    return sel;
  };
  const form = h('form', { class: 'day-form form-grid', autocomplete: 'off', dataset: { date: iso } },
    h('label', null, h('span', { class: 'lbl' }, 'Plan'), h('textarea', { name: 'plan', rows: '4', value: entry.plan || '', placeholder: 'Levels, scenarios, what you will and will not trade' })),
    h('label', null, h('span', { class: 'lbl' }, 'Review'), h('textarea', { name: 'review', rows: '4', value: entry.review || '', placeholder: 'What went as planned, what did not' })),
    h('div', { class: 'row' },
      h('label', null, h('span', { class: 'lbl' }, 'Mood'), score('mood', entry.mood)),
      h('label', null, h('span', { class: 'lbl' }, 'Discipline'), score('discipline', entry.discipline)),
      h('label', { class: 'grow' }, h('span', { class: 'lbl' }, 'Tags'), h('input', { name: 'tags', value: entry.tags || '', placeholder: 'comma, separated, tags' }))),
    msg,
    h('div', { class: 'actions' }, h('button', { type: 'submit' }, 'Save day')));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    showMsg(msg, '');
    try {
      const saved = await api(`/api/days/${encodeURIComponent(iso)}${query(accountParam())}`, { method: 'PUT', json: {
        plan: form.plan.value, review: form.review.value, mood: form.mood.value || null,
        discipline: form.discipline.value || null, tags: form.tags.value,
      } });
      toast(saved.exists ? 'Day saved' : 'Day cleared');
      if (onSaved) await onSaved(saved);
    } catch (err) { reportError(msg, err); }
  });
  return form;
}

function dayDialog() {
  let dlg = $('#day-dialog');
  if (dlg) return dlg;
  dlg = h('dialog', { id: 'day-dialog', class: 'wide', 'aria-labelledby': 'day-dialog-title' },
    h('div', { class: 'dialog-head' }, h('h2', { id: 'day-dialog-title' }),
      h('button', { type: 'button', class: 'ghost close', 'aria-label': 'Close', onclick: () => dlg.close() }, '✕')),
    h('div', { id: 'day-dialog-body' }));
  dlg.addEventListener('click', (e) => { if (e.target === dlg) dlg.close(); });
  document.body.append(dlg);
  return dlg;
}

export async function openDayDialog(iso, onSaved) {
  const dlg = dayDialog();
  const entry = await api(`/api/days/${encodeURIComponent(iso)}${query(accountParam())}`);
  $('#day-dialog-title').textContent = `${iso === today() ? "Today's plan" : 'Trading day'} · ${iso}`;
  fill($('#day-dialog-body'), dayEditor(iso, entry, async () => {
    dlg.close();
    await onSaved?.();
  }));
  if (!dlg.open) dlg.showModal();
  $('#day-dialog-body textarea[name=plan]').focus();
}
