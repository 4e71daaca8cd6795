// The trade form, used for logging and for editing.
import { $$, h } from '../core/dom.js';
import { today, isNum, rMult, tone } from '../core/format.js';
import { api, sendWithProgress } from '../core/api.js';
import { state, on } from '../core/store.js';
import { showMsg, reportError } from '../ui/toast.js';
import { markEmptyDates } from '../ui/dates.js';
import { screenshotPicker } from './images.js';
import { attachContractMath } from './contracts.js';

function recentInstruments() {
  try {
    const list = JSON.parse(localStorage.getItem('kovra.instruments') || '[]');
    return Array.isArray(list) ? list.filter((x) => typeof x === 'string').slice(0, 12) : [];
  } catch {
    return [];
  }
}

function rememberInstrument(inst) {
  if (!inst) return;
  localStorage.setItem('kovra.instrument', inst);
  const list = [inst, ...recentInstruments().filter((x) => x !== inst)].slice(0, 12);
  localStorage.setItem('kovra.instruments', JSON.stringify(list));
}

let datalistSeq = 0;

// Builds the trade form used for logging and for editing. An edit replaces
// every field on the server, so the form always sends all of them.
export function buildTradeForm({ trade = null, onSaved, onCancel = null }) {
  const editing = Boolean(trade);
  const t = trade || {};
  const listId = `instr-list-${++datalistSeq}`;
  const tagListId = `tag-list-${datalistSeq}`;
  let outcomeTouched = editing;

  const field = (label, input, extra) => h('label', { class: extra || null }, h('span', { class: 'lbl' }, label), input);
  const radio = (name, value, label, checked) =>
    h('label', { class: 'seg-opt' }, h('input', { type: 'radio', name, value, checked }), h('span', null, label));

  const inst = h('input', { name: 'instrument', list: listId, value: editing ? t.instrument ?? '' : localStorage.getItem('kovra.instrument') || 'NQ', autocomplete: 'off', spellcheck: 'false' });
  const instList = h('datalist', { id: listId }, recentInstruments().map((x) => h('option', { value: x })));
  const entry = h('input', { name: 'entry_price', type: 'number', step: 'any', inputmode: 'decimal', value: t.entry_price ?? '' });
  const exit = h('input', { name: 'exit_price', type: 'number', step: 'any', inputmode: 'decimal', value: t.exit_price ?? '' });
  const risk = h('input', { name: 'risk_amount', type: 'number', step: 'any', inputmode: 'decimal', value: editing && t.risk_amount ? t.risk_amount : '' });
  const pnl = h('input', { name: 'pnl', type: 'number', step: 'any', inputmode: 'decimal', value: editing ? t.pnl ?? '' : '' });
  const contracts = h('input', { name: 'contracts', type: 'number', step: '1', inputmode: 'numeric', value: editing ? t.contracts ?? 1 : localStorage.getItem('kovra.contracts') || '1' });
  const outcome = h('select', { name: 'outcome' },
    h('option', { value: '' }, '—'), h('option', { value: 'win' }, 'Win'),
    h('option', { value: 'loss' }, 'Loss'), h('option', { value: 'breakeven' }, 'Breakeven'));
  outcome.value = t.outcome || '';
  const notes = h('textarea', { name: 'notes', rows: '3', value: t.notes ?? '', placeholder: 'What did you see, why did you take it, how did you manage it?' });
  const tags = h('input', { name: 'tags', value: t.tags ?? '', placeholder: 'comma, separated, tags', list: tagListId, autocomplete: 'off' });
  const tagList = h('datalist', { id: tagListId, class: 'tag-suggest' });
  const rPreview = h('span', { class: 'r-preview', 'aria-live': 'polite' });
  const dateIn = h('input', { name: 'date', type: 'date', value: editing ? t.date ?? '' : today(), required: true });
  const timeIn = h('input', { name: 'time', type: 'time', value: t.time ?? '' });
  const msg = h('div', { class: 'msg', role: 'alert' });
  const shots = screenshotPicker(`files-${datalistSeq}`, msg);
  const progress = h('div', { class: 'progress-line', hidden: true, 'aria-live': 'polite' });
  const priceMsg = h('div', { class: 'field-msg', id: `price-msg-${datalistSeq}`, role: 'alert' });
  const submit = h('button', { type: 'submit' }, editing ? 'Save changes' : 'Log trade');

  const model = t.model_type === 'reversal' ? 'reversal' : 'continuation';
  const dir = t.direction === 'short' ? 'short' : 'long';
  const lastModel = editing ? model : localStorage.getItem('kovra.model') || 'continuation';

  const form = h('form', { class: 'trade-form', autocomplete: 'off', novalidate: true },
    h('div', { class: 'row' },
      field('Date', dateIn), field('Time', timeIn),
      field('Instrument', inst), instList),
    h('div', { class: 'row' },
      h('fieldset', { class: 'seg' }, h('legend', null, 'Model'),
        radio('model_type', 'continuation', 'Continuation', lastModel === 'continuation'),
        radio('model_type', 'reversal', 'Reversal', lastModel === 'reversal')),
      h('fieldset', { class: 'seg dir' }, h('legend', null, 'Direction'),
        radio('direction', 'long', 'Long', dir === 'long'),
        radio('direction', 'short', 'Short', dir === 'short'))),
    h('div', { class: 'row cols-3' }, field('Entry', entry), field('Exit', exit), field('Contracts', contracts)),
    priceMsg,
    h('div', { class: 'row cols-3' }, field('Risk', risk), field(['P&L ', rPreview], pnl), field('Outcome', outcome)),
    field('Notes', notes, 'full'),
    h('div', { class: 'row' }, field('Tags', tags, 'grow'), tagList),
    shots.drop, shots.previews, progress, msg,
    h('div', { class: 'actions' },
      h('span', { class: 'muted small' }, 'Ctrl+Enter saves'),
      onCancel ? h('button', { type: 'button', class: 'ghost', onclick: onCancel }, 'Cancel') : null,
      submit));

  if (editing) {
    form.querySelector('[name=model_type][value=continuation]').checked = model === 'continuation';
    form.querySelector('[name=model_type][value=reversal]').checked = model === 'reversal';
  }

  function updateR() {
    const p = parseFloat(pnl.value);
    const r = parseFloat(risk.value);
    rPreview.className = `r-preview ${tone(p)}`;
    rPreview.textContent = isNum(p) && isNum(r) && r > 0 ? rMult(Math.round((p / r) * 100) / 100) : '';
  }
  // The outcome follows the sign of the P&L until the user picks one.
  pnl.addEventListener('input', () => {
    updateR();
    if (outcomeTouched) return;
    const p = parseFloat(pnl.value);
    outcome.value = !isNum(p) ? '' : p > 0 ? 'win' : p < 0 ? 'loss' : 'breakeven';
  });
  risk.addEventListener('input', updateR);
  outcome.addEventListener('change', () => { outcomeTouched = true; });
  updateR();

  form.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); form.requestSubmit(); }
  });

  shots.acceptDropsOn(form);

  function reset() {
    shots.clear();
    for (const el of [entry, exit, risk, pnl, notes, tags, timeIn]) el.value = '';
    clearPriceMsg();
    markEmptyDates(form);
    outcome.value = '';
    outcomeTouched = false;
    updateR();
    form.kovra?.onReset?.();
  }

  // A trade needs at least one of its prices or its P&L; the server would
  // store an empty one as a flat trade, so the form refuses it here.
  const priceFields = [entry, exit, pnl];
  const clearPriceMsg = () => {
    priceMsg.textContent = '';
    for (const el of priceFields) el.removeAttribute('aria-invalid');
  };
  for (const el of priceFields) el.addEventListener('input', clearPriceMsg);

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    showMsg(msg, '');
    clearPriceMsg();
    if (priceFields.every((el) => el.value.trim() === '')) {
      priceMsg.textContent = 'Enter the entry price, the exit price or the P&L: a trade needs at least one of them.';
      for (const el of priceFields) {
        el.setAttribute('aria-invalid', 'true');
        el.setAttribute('aria-describedby', priceMsg.id);
      }
      entry.focus();
      return;
    }
    const fd = new FormData();
    fd.set('date', dateIn.value);
    fd.set('time', timeIn.value);
    fd.set('instrument', inst.value.trim());
    fd.set('model_type', form.querySelector('[name=model_type]:checked').value);
    fd.set('direction', form.querySelector('[name=direction]:checked').value);
    for (const el of [entry, exit, risk, pnl, contracts]) fd.set(el.name, el.value);
    // Prices typed in 32nds go as their decimals.
    for (const el of [entry, exit]) if (form.kovra.priceOf) fd.set(el.name, form.kovra.priceOf(el));
    fd.set('outcome', outcome.value);
    fd.set('notes', notes.value);
    fd.set('tags', tags.value);
    for (const p of shots.pending) fd.append('images', p.file, p.file.name);
    submit.disabled = true;
    try {
      const path = editing ? `/api/trades/${encodeURIComponent(t.id)}` : '/api/trades';
      const method = editing ? 'PUT' : 'POST';
      if (shots.pending.length) await sendWithProgress(path, { method, form: fd, host: progress, busyText: 'Saving the trade…' });
      else await api(path, { method, form: fd });
      rememberInstrument(inst.value.trim());
      localStorage.setItem('kovra.model', fd.get('model_type'));
      localStorage.setItem('kovra.contracts', contracts.value || '1');
      if (!editing) {
        reset();
        instList.replaceChildren(...recentInstruments().map((x) => h('option', { value: x })));
        dateIn.focus();
      }
      await onSaved?.();
    } catch (err) {
      reportError(msg, err);
    } finally {
      submit.disabled = false;
    }
  });

  form.kovra = { addFiles: shots.addFiles, reset, tagList };
  attachContractMath(form, { inst, instList, entry, exit, contracts, risk, pnl, editing, trade: t });
  fillTagList(tagList);
  markEmptyDates(form);
  return form;
}

function fillTagList(list) {
  list.replaceChildren(...state.tags.map((t) => h('option', { value: t })));
}

function updateTagSuggestions() {
  for (const list of $$('.tag-suggest')) fillTagList(list);
}
on('tags', updateTagSuggestions);
