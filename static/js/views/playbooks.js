// Playbooks: the trader's setups with their criteria (reordered by
// dragging), each with its own figures and curve, the figures of its
// criteria (all met, so many missing, each met or not) and the mistake
// labels. Rows of figures click through to the Journal.
import { $, h, clear, fill } from '../core/dom.js';
import { plain, pct, signed, rMult, ratio, tone } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state, allParam, emit } from '../core/store.js';
import { refresh } from '../core/router.js';
import { guarded, toast, reportError } from '../ui/toast.js';
import { css, drawChart } from '../ui/chart.js';

const FIGURES = [
  ['trades', 'Trades', plain], ['win_rate', 'Win rate', pct], ['net_pnl', 'Net', signed, true],
  ['expectancy', 'Expectancy', signed, true], ['profit_factor', 'Profit factor', ratio], ['avg_r', 'Avg R', rMult, true],
];

// The Journal on a row's trades.
function openRows(group, key, label, playbook) {
  state.journalDrill = { group, key: key ?? '', label, playbook };
  if (state.view === 'journal') refresh();
  else location.hash = 'journal';
}

function figuresTable(rows, group, playbook) {
  return h('table', { class: 'figures' },
    h('thead', null, h('tr', null, h('th', { scope: 'col' }, ''), FIGURES.map(([, label]) => h('th', { scope: 'col', class: 'num' }, label)))),
    h('tbody', null, rows.map((r) => h('tr', { class: 'report-row', tabindex: '0', title: 'Show these trades in the Journal',
      onclick: () => openRows(group, r.key, r.label, playbook), onkeydown: (e) => { if (e.key === 'Enter') openRows(group, r.key, r.label, playbook); } },
    h('th', { scope: 'row' }, r.label || String(r.key)),
    FIGURES.map(([key, , fmt, toned]) => h('td', { class: `num ${toned ? tone(r[key]) : ''}`, dataset: { key } }, fmt(r[key])))))));
}

async function send(path, method, json, msg) {
  try {
    const answer = await api(path, { method, json });
    emit('playbooks');
    if (answer && answer.message) toast(answer.message);
    await load();
    return answer;
  } catch (err) {
    reportError(msg, err);
    return null;
  }
}

// The criteria as a list reordered by dragging (or by the arrow buttons);
// every change is saved with the ids kept, so the trades' marks stay.
function criteriaList(p, msg) {
  const items = p.criteria.map((c) => ({ id: c.id, text: c.text }));
  const save = () => send(`/api/playbooks/${p.id}`, 'PUT', { criteria: items }, msg);
  let dragged = null;
  const list = h('ol', { class: 'criteria-list' }, items.map((c, i) => h('li', {
    draggable: true, dataset: { id: c.id },
    ondragstart: (e) => { dragged = i; e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', c.id); },
    ondragover: (e) => e.preventDefault(),
    ondrop: (e) => {
      e.preventDefault();
      if (dragged === null || dragged === i) return;
      const [moved] = items.splice(dragged, 1);
      items.splice(i, 0, moved);
      save();
    } },
  h('span', { class: 'grip', 'aria-hidden': 'true' }, '⋮⋮'), h('span', { class: 'criterion-text' }, c.text),
  h('button', { type: 'button', class: 'ghost small', 'aria-label': `Move “${c.text}” up`, disabled: i === 0, onclick: () => {
    items.splice(i - 1, 0, items.splice(i, 1)[0]);
    save();
  } }, '↑'),
  h('button', { type: 'button', class: 'ghost small danger-text', 'aria-label': `Remove “${c.text}”`, onclick: () => {
    items.splice(i, 1);
    save();
  } }, '✕'))));
  const input = h('input', { type: 'text', name: 'criterion', placeholder: 'Add a criterion', 'aria-label': `New criterion of ${p.name}` });
  const add = h('form', { class: 'inline-form', onsubmit: (e) => {
    e.preventDefault();
    if (!input.value.trim()) return;
    items.push({ text: input.value.trim() });
    save();
  } }, input, h('button', { type: 'submit' }, 'Add'));
  return [list, add];
}

function drawCurve(canvasId, trades) {
  const ordered = trades.slice().sort((a, b) => (a.date + (a.time || '')).localeCompare(b.date + (b.time || '')));
  let sum = 0;
  const points = ordered.map((t) => (sum += t.pnl || 0));
  drawChart(canvasId, {
    type: 'line',
    data: { labels: ordered.map((t) => t.date), datasets: [{ label: 'Net P&L', data: points, borderColor: css('--accent'), pointRadius: 0, tension: 0.2 }] },
    options: { plugins: { legend: { display: false } } },
  });
}

async function playbookCard(p, row) {
  const msg = h('div', { class: 'msg', role: 'alert' });
  const canvasId = `chart-playbook-${p.id}`;
  const criteriaHost = h('div', { class: 'criteria-figures' });
  const card = h('article', { class: 'card playbook', dataset: { id: p.id } },
    h('div', { class: 'playbook-head' },
      h('span', { class: 'swatch', style: p.colour ? `background:${p.colour}` : null, 'aria-hidden': 'true' }),
      h('h2', null, p.name), p.archived ? h('span', { class: 'badge' }, 'Archived') : null,
      h('button', { type: 'button', class: 'ghost small danger-text', onclick: () => send(`/api/playbooks/${p.id}`, 'DELETE', undefined, msg) },
        p.trades ? 'Archive' : 'Delete')),
    p.description ? h('p', { class: 'muted' }, p.description) : null,
    row ? figuresTable([{ ...row, label: 'All its trades' }], 'playbook', undefined) : h('p', { class: 'muted small' }, 'No trades reviewed on it yet.'),
    h('div', { class: 'chart-box' }, h('canvas', { id: canvasId, role: 'img', 'aria-label': `Curve of ${p.name}` })),
    h('h3', null, 'Criteria'), criteriaList(p, msg), criteriaHost, msg);
  if (row) {
    api(`/api/trades${query({ group: 'playbook', key: p.id, ...allParam() })}`).then((trades) => drawCurve(canvasId, trades), () => {});
    api(`/api/reports${query({ group: 'criteria', playbook: p.id, ...allParam() })}`).then((data) => {
      if (data.rows.length) fill(criteriaHost, figuresTable(data.rows, 'criteria', p.id));
    }, (err) => reportError(msg, err));
  }
  return card;
}

function mistakesCard(mistakes) {
  const msg = h('div', { class: 'msg', role: 'alert' });
  const input = h('input', { type: 'text', name: 'label', placeholder: 'A new mistake', 'aria-label': 'New mistake' });
  return h('div', { class: 'card mistakes' }, h('h2', null, 'Mistakes'),
    h('div', { class: 'chips' }, mistakes.filter((m) => !m.archived).map((m) => h('span', { class: 'tag mistake', dataset: { id: m.id } }, m.label,
      h('button', { type: 'button', class: 'ghost small', 'aria-label': `Delete the mistake ${m.label}`, onclick: () => send(`/api/mistakes/${m.id}`, 'DELETE', undefined, msg) }, '✕')))),
    h('form', { class: 'inline-form', onsubmit: (e) => {
      e.preventDefault();
      if (input.value.trim()) send('/api/mistakes', 'POST', { label: input.value.trim() }, msg);
    } }, input, h('button', { type: 'submit' }, 'Add')), msg);
}

export const load = guarded('#playbooks-msg', async () => {
  const [playbooks, mistakes, report] = await Promise.all([
    api('/api/playbooks'), api('/api/mistakes'), api(`/api/reports${query({ group: 'playbook', ...allParam() })}`)]);
  const rows = new Map((report.rows || []).map((r) => [r.key, r]));
  const list = clear($('#playbooks-list'));
  if (!playbooks.length) list.append(h('p', { class: 'muted' }, 'No playbooks yet: name a setup and the criteria that make it an A+ trade.'));
  for (const p of playbooks) list.append(await playbookCard(p, rows.get(p.id)));
  fill($('#mistakes-host'), mistakesCard(mistakes));
});

export function mount() {
  const f = $('#playbook-form');
  f.addEventListener('submit', async (e) => {
    e.preventDefault();
    const criteria = f.criteria.value.split('\n').map((x) => x.trim()).filter(Boolean);
    const answer = await send('/api/playbooks', 'POST', { name: f.name.value, description: f.description.value, colour: f.colour.value, criteria }, $('#playbooks-msg'));
    if (answer) { f.reset(); toast('Playbook created'); }
  });
}
