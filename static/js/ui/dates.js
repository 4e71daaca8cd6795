// Date fields and the range picker of the views that cover a date range.
import { $$, h, fill } from '../core/dom.js';
import { isoDate, today, parseIso } from '../core/format.js';

// A date typed digit by digit passes through years such as 0002 and 0202,
// each a complete date to the browser; the filters act only on an empty
// field or a plausible date, and only once the typing has paused.
const DATE_SETTLE_MS = 350;
function dateUsable(value) {
  if (value === '') return true;
  const d = parseIso(value);
  return Boolean(d) && d.getFullYear() >= 1900 && d.getFullYear() <= 2099 && isoDate(d) === value;
}

export function settledDates(onSettled) {
  let timer = 0;
  return (input) => {
    clearTimeout(timer);
    const usable = dateUsable(input.value);
    if (usable) input.removeAttribute('aria-invalid');
    else input.setAttribute('aria-invalid', 'true');
    if (!usable) return;
    timer = setTimeout(onSettled, DATE_SETTLE_MS);
  };
}

// An empty date field shows no date: some engines fill it with a greyed
// today, which reads as a filter for today.
const DATE_TYPES = ['date', 'time'];
export function markEmptyDates(root = document) {
  for (const el of $$('input[type=date], input[type=time]', root)) el.classList.toggle('is-empty', el.value === '');
}
document.addEventListener('input', (e) => { if (DATE_TYPES.includes(e.target.type)) markEmptyDates(e.target.parentNode); }, true);
document.addEventListener('change', (e) => { if (DATE_TYPES.includes(e.target.type)) markEmptyDates(e.target.parentNode); }, true);

export function rangePicker(host, range, onChange) {
  const from = h('input', { type: 'date', 'aria-label': 'From', value: range.from });
  const to = h('input', { type: 'date', 'aria-label': 'To', value: range.to });
  const set = (f, t) => { range.from = f; range.to = t; from.value = f; to.value = t; markEmptyDates(host); onChange(); };
  const d = new Date();
  const preset = (label, f, t) => h('button', { type: 'button', class: 'ghost small', onclick: () => set(f, t) }, label);
  const monthStart = isoDate(new Date(d.getFullYear(), d.getMonth(), 1));
  const d30 = isoDate(new Date(d.getFullYear(), d.getMonth(), d.getDate() - 29));
  const ytd = `${d.getFullYear()}-01-01`;
  const settled = settledDates(() => { range.from = from.value; range.to = to.value; onChange(); });
  for (const el of [from, to]) el.addEventListener('change', () => settled(el));
  fill(host,
    h('label', null, 'From ', from), h('label', null, 'To ', to),
    preset('30 days', d30, today()), preset('This month', monthStart, today()),
    preset('This year', ytd, today()), preset('All', '', ''));
  markEmptyDates(host);
}

export const rangeParams = (r) => ({ from: r.from || undefined, to: r.to || undefined });
