// Journal: the trades, filtered, a chunk of rows at a time.
import { $, $$, h, clear } from '../core/dom.js';
import { numFmt, cap, plain, money, signed, rMult, tone, splitTags } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state, allParam, accountName } from '../core/store.js';
import { reportError, showMsg } from '../ui/toast.js';
import { settledDates, markEmptyDates } from '../ui/dates.js';
import { openTrade } from '../trade-form/detail.js';
import { tradePrice } from '../trade-form/contracts.js';
import { journalDrillParams, renderJournalTotals } from './journal-totals.js';
import { mountBulk, selecting, choose, listed, isChosen } from './journal-bulk.js';
import { filterParams } from '../ui/filter-bar.js';

const journal = { trades: [], rendered: 0, observer: null, seq: 0 };
const CHUNK = 80;

function journalParams() {
  const f = $('#journal-filters');
  const active = $$('.chip[aria-pressed=true]', $('#journal-tags')).map((c) => c.dataset.tag);
  return {
    from: f.from.value, to: f.to.value, model: f.model.value,
    tags: active.join(','), limit: f.limit.value, ...allParam(), ...journalDrillParams(), ...filterParams(),
  };
}

function renderTagChips() {
  const host = $('#journal-tags');
  const selected = new Set($$('.chip[aria-pressed=true]', host).map((c) => c.dataset.tag.toLowerCase()));
  clear(host);
  if (!state.tags.length) return;
  host.append(h('span', { class: 'muted small' }, 'Tags:'));
  for (const tag of state.tags) {
    const on = selected.has(tag.toLowerCase());
    host.append(h('button', { type: 'button', class: 'chip', 'aria-pressed': on ? 'true' : 'false', dataset: { tag }, onclick: (e) => {
      const b = e.currentTarget;
      b.setAttribute('aria-pressed', b.getAttribute('aria-pressed') === 'true' ? 'false' : 'true');
      loadJournal();
    } }, tag));
  }
}

export async function load() {
  return loadJournal();
}

async function loadJournal() {
  renderTagChips();
  const seq = ++journal.seq;
  const msg = $('#journal-msg');
  showMsg(msg, '');
  try {
    const trades = await api(`/api/trades${query(journalParams())}`);
    if (seq !== journal.seq) return;
    journal.trades = trades;
    journal.rendered = 0;
    clear($('#journal-table tbody'));
    $('#journal-empty').hidden = trades.length > 0;
    const limit = Number($('#journal-filters').limit.value);
    $('#journal-count').textContent = `${numFmt.format(trades.length)} trade${trades.length === 1 ? '' : 's'}${limit && trades.length >= limit ? ' (newest shown)' : ''}${state.allAccounts ? ' · all accounts' : ''}`;
    renderJournalChunk();
    listed();
    renderJournalTotals(trades, loadJournal);
  } catch (err) {
    if (seq === journal.seq) reportError(msg, err);
  }
}

// Rows are added a chunk at a time as the end of the table scrolls into
// view, so that a long journal shows its first rows at once.
function renderJournalChunk() {
  const body = $('#journal-table tbody');
  const frag = document.createDocumentFragment();
  const end = Math.min(journal.trades.length, journal.rendered + CHUNK);
  for (let i = journal.rendered; i < end; i++) frag.append(journalRow(journal.trades[i], i));
  body.append(frag);
  journal.rendered = end;
}

function journalRow(t, index) {
  const thumbs = (t.images || []).slice(0, ROW_THUMBS).map((im) => im.thumbnail
    ? h('img', { class: 'thumb', src: `data:image/jpeg;base64,${im.thumbnail}`, alt: im.filename || 'screenshot', loading: 'lazy', decoding: 'async', width: '48', height: '32' })
    : h('span', { class: 'thumb none', title: im.filename }, '▧'));
  const more = (t.images || []).length > ROW_THUMBS ? h('span', { class: 'muted small' }, `+${t.images.length - ROW_THUMBS}`) : null;
  // While choosing trades for a bulk edit a click chooses the row.
  const open = (e) => (selecting() ? choose(index, e.shiftKey) : openTrade(t));
  const tr = h('tr', { tabindex: '0', class: `trade-row row-${tone(t.pnl) || 'none'}${isChosen(t.id) ? ' chosen' : ''}`, dataset: { id: t.id }, onclick: open, onkeydown: (e) => { if (e.key === 'Enter') open(e); } },
    h('td', null, t.date), h('td', null, t.time || ''),
    h('td', null, t.instrument, state.allAccounts ? h('span', { class: 'acct-hint' }, accountName(t.account_id)) : null),
    h('td', null, cap(t.model_type)), h('td', null, h('span', { class: `dir ${t.direction}` }, cap(t.direction))),
    h('td', { class: 'num fold' }, tradePrice(t, t.entry_price)), h('td', { class: 'num fold' }, tradePrice(t, t.exit_price)),
    h('td', { class: 'num fold' }, plain(t.contracts)), h('td', { class: 'num' }, t.risk_amount ? money(t.risk_amount) : '—'),
    // Gross and fees as the platform file gave them; a trade entered by hand has neither.
    h('td', { class: `num fold fold-money ${tone(t.gross_pnl)}` }, signed(t.gross_pnl)), h('td', { class: 'num fold fold-money' }, money(t.fees)),
    h('td', { class: `num pnl ${tone(t.pnl)}` }, signed(t.pnl)), h('td', { class: `num ${tone(t.rr)}` }, rMult(t.rr)),
    h('td', { class: 'fold' }, t.outcome ? h('span', { class: `badge ${t.outcome}` }, cap(t.outcome)) : ''),
    tagsCell(splitTags(t.tags)),
    h('td', { class: 'charts-cell' }, h('div', { class: 'thumbs' }, thumbs, more)));
  return tr;
}

// A row stays one line high and within its card: the first tags as chips
// (three, or two in a narrow window, where the style sheet folds the
// third) and the first screenshots, then counts of the rest.
const ROW_TAGS = 3;
const ROW_THUMBS = 2;
function tagsCell(list) {
  const count = (shown, cls) => (list.length > shown ? h('span', { class: `muted small more-tags ${cls}` }, `+${list.length - shown}`) : null);
  return h('td', { class: 'tags-cell', title: list.length > ROW_TAGS - 1 ? list.join(', ') : null },
    list.slice(0, ROW_TAGS).map((x, i) => h('span', { class: i === ROW_TAGS - 1 ? 'tag wide-only' : 'tag', title: x }, x)),
    count(ROW_TAGS, 'wide-only'), count(ROW_TAGS - 1, 'narrow-only'));
}

export function mount() {
  const f = $('#journal-filters');
  f.addEventListener('submit', (e) => e.preventDefault());
  const settled = settledDates(() => loadJournal());
  f.addEventListener('change', (e) => {
    if (e.target.type === 'date') settled(e.target);
    else loadJournal();
  });
  $('#journal-reset').addEventListener('click', () => {
    // Clearing the filters clears a report row's filter too.
    state.journalDrill = null;
    f.from.value = ''; f.to.value = ''; f.model.value = '';
    markEmptyDates(f);
    for (const c of $$('.chip', $('#journal-tags'))) c.setAttribute('aria-pressed', 'false');
    loadJournal();
  });
  markEmptyDates(f);
  mountBulk(() => journal.trades, loadJournal);
  journal.observer = new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting) && journal.rendered < journal.trades.length) renderJournalChunk();
  }, { rootMargin: '600px' });
  journal.observer.observe($('#journal-more'));
}
