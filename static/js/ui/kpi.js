import { h } from '../core/dom.js';

export function kpi(label, value, cls, sub) {
  return h('div', { class: 'kpi' }, h('span', { class: 'k' }, label), h('span', { class: `v ${cls || ''}` }, value), sub ? h('span', { class: 'sub muted' }, sub) : null);
}
