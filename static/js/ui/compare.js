// A side-by-side table of two filters' figures: one row per figure, the
// value under A (the filter bar's), under B (a saved filter) and B − A.
import { h, fill } from '../core/dom.js';
import { isNum, signed } from '../core/format.js';

// rows: [label, valueA, valueB, format]; the difference is taken where both
// are numbers.
export function renderCompare(host, a, b, rows) {
  host.hidden = false;
  fill(host, h('h2', null, 'Compare'),
    h('table', { class: 'stats-table compare-table' },
      h('thead', null, h('tr', null, h('th', { scope: 'col' }, ''),
        h('th', { scope: 'col', class: 'num' }, h('span', { class: 'chip' }, `A: ${a}`)),
        h('th', { scope: 'col', class: 'num' }, h('span', { class: 'chip' }, `B: ${b}`)),
        h('th', { scope: 'col', class: 'num' }, 'B − A'))),
      h('tbody', null, rows.map(([label, x, y, fmt]) => h('tr', null,
        h('th', { scope: 'row' }, label),
        h('td', { class: 'num' }, fmt(x)), h('td', { class: 'num' }, fmt(y)),
        h('td', { class: 'num compare-diff' }, isNum(x) && isNum(y) ? (fmt === signed ? signed(y - x) : fmt(y - x)) : '—'))))));
}

export function hideCompare(host) {
  host.hidden = true;
  fill(host);
}
