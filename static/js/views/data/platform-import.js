import { $, h, clear, fill } from '../../core/dom.js';
import { cap, plain, signed, money, tone } from '../../core/format.js';
import { api } from '../../core/api.js';
import { state, loadAccounts, loadTags } from '../../core/store.js';
import { toast, showMsg, reportError } from '../../ui/toast.js';
import { tradePrice } from '../../trade-form/contracts.js';

// The file of a trading platform: previewed on every change of the file,
// the account or the zone, imported with a model and tags. The preview
// route writes nothing, so re-running it is free.

// What the user settled in the preview travels with the next preview and
// the import: file accounts mapped to journal accounts, trades probably
// stored already that go in anyway, lines skipped or confirmed, the price
// scale and the day order.
const pimport = { file: null, preview: null, seq: 0, map: {}, probable: new Set(), skip: new Set(), confirm: new Set(),
  scale: null, dayOrder: '', zoneTouched: false };

const NEW_ACCOUNT = '__new__';

// "NinjaTrader 8 Executions" -> "NinjaTrader 8 — Executions".
const PLATFORMS = ['NinjaTrader 8', 'Tradovate', 'Rithmic', 'TopstepX', 'Sierra Chart', 'Interactive Brokers', 'Quantower'];
export function formatWords(label) {
  const name = PLATFORMS.find((p) => label && label.startsWith(`${p} `));
  return name ? `${name} — ${label.slice(name.length + 1)}` : label || '';
}

export const count = (n, one, many) => `${plain(n)} ${n === 1 ? one : many}`;

function pimportFields(withImport) {
  const fd = new FormData();
  fd.append('file', pimport.file, pimport.file.name);
  fd.append('account_id', $('#pimport-account').value || '');
  fd.append('time_zone', $('#pimport-zone').value.trim());
  if (Object.keys(pimport.map).length) fd.append('account_map', JSON.stringify(pimport.map));
  if (pimport.skip.size) fd.append('skip_lines', [...pimport.skip].join(','));
  if (pimport.confirm.size) fd.append('confirm_lines', [...pimport.confirm].join(','));
  if (pimport.scale) fd.append('price_scale', JSON.stringify(pimport.scale));
  if (pimport.dayOrder) fd.append('day_order', pimport.dayOrder);
  if (withImport) {
    if (pimport.probable.size) fd.append('import_probable', [...pimport.probable].join(','));
    fd.append('model_type', $('#pimport-model').value);
    fd.append('tags', $('#pimport-tags').value);
  }
  return fd;
}

function pimportAccounts() {
  const sel = $('#pimport-account');
  const keep = sel.value || state.activeId;
  fill(sel, state.accounts.map((a) => h('option', { value: a.id, selected: a.id === keep }, a.name)));
}

function pimportTime(date, time) {
  return `${date || ''} ${time || ''}`.trim();
}

function renderPimportUnknown(roots) {
  const host = clear($('#pimport-unknown'));
  if (!roots.length) return;
  host.append(h('p', { class: 'msg info' },
    `Not in the instrument table: ${roots.join(', ')}. Add each one (tick size and point value) to import its trades; otherwise they are skipped.`));
  for (const root of roots) {
    const tick = h('input', { type: 'number', step: 'any', min: '0', placeholder: 'Tick size', 'aria-label': `Tick size of ${root}` });
    const point = h('input', { type: 'number', step: 'any', min: '0', placeholder: 'Point value', 'aria-label': `Point value of ${root}` });
    const add = h('button', { type: 'button', class: 'ghost', dataset: { root } }, `Add ${root}`);
    add.addEventListener('click', async () => {
      try {
        await api(`/api/instruments/${encodeURIComponent(root)}`, { method: 'PUT',
          json: { tick_size: Number(tick.value), point_value: Number(point.value) } });
        toast(`${root} added to the instruments`);
        await runPimportPreview();
      } catch (err) { reportError($('#pimport-msg'), err); }
    });
    host.append(h('div', { class: 'pimport-unknown-row', dataset: { root } }, h('strong', null, root), tick, point, add));
  }
}

// The file's accounts, each mapped to a journal account: the one chosen
// above, another, or a new one made by the import.
function renderPimportAccounts(p) {
  const host = clear($('#pimport-accounts'));
  const accounts = p.accounts || [];
  if (accounts.length < 2 && !(accounts[0] && accounts[0].mapped_to)) return;
  host.append(h('h3', null, 'Accounts in the file'));
  for (const a of accounts) {
    const chosen = pimport.map[a.name];
    const current = typeof chosen === 'string' ? chosen : chosen ? NEW_ACCOUNT : a.mapped_to || '';
    const sel = h('select', { 'aria-label': `Journal account for ${a.name || 'the file'}`, dataset: { fileAccount: a.name } },
      h('option', { value: '' }, 'The account chosen above'),
      state.accounts.map((j) => h('option', { value: j.id, selected: j.id === current }, j.name)),
      h('option', { value: NEW_ACCOUNT, selected: current === NEW_ACCOUNT }, `New account “${a.name}”`));
    sel.addEventListener('change', () => {
      if (sel.value === NEW_ACCOUNT) pimport.map[a.name] = { new: a.name };
      else if (sel.value) pimport.map[a.name] = sel.value;
      else delete pimport.map[a.name];
      runPimportPreview();
    });
    if (current && !(a.name in pimport.map)) pimport.map[a.name] = current === NEW_ACCOUNT ? { new: a.name } : current;
    host.append(h('div', { class: 'pimport-account-row' }, h('span', null, `${a.name || '(no account)'}: ${count(a.trades, 'trade', 'trades')}`), sel));
  }
}

function statusOf(t) {
  if (t.duplicate) return 'Already in the journal';
  if (t.deleted_earlier) return 'Deleted earlier';
  if (t.probable) return pimport.probable.has(t.fingerprint) ? 'Import anyway' : 'Probably in the journal';
  return 'New';
}

// Lines the user decides about: rows of a trades file that cannot be read
// (skip them), prices that cannot be the instrument's (confirm them).
function renderPimportLines(p) {
  const host = clear($('#pimport-warnings'));
  for (const w of p.warnings || []) {
    const text = w.line ? `Line ${w.line}: ${w.message}` : w.message;
    let box = null;
    if (w.kind === 'line' && p.format && w.line) {
      box = h('input', { type: 'checkbox', checked: pimport.skip.has(w.line), 'aria-label': `Skip line ${w.line}` });
      box.addEventListener('change', () => { (box.checked ? pimport.skip.add(w.line) : pimport.skip.delete(w.line)); runPimportPreview(); });
    } else if (w.kind === 'price' && w.line) {
      box = h('input', { type: 'checkbox', checked: pimport.confirm.has(w.line), 'aria-label': `Confirm line ${w.line}` });
      box.addEventListener('change', () => { (box.checked ? pimport.confirm.add(w.line) : pimport.confirm.delete(w.line)); runPimportPreview(); });
    }
    host.append(h('li', { dataset: { kind: w.kind || '' } }, box ? h('label', null, box, ' ', text) : text));
  }
  for (const l of p.left_out || []) {
    host.append(h('li', { dataset: { kind: 'left_out' } }, `${l.account ? `${l.account} ` : ''}${l.instrument} ${l.contract} left out: ${l.message}`));
  }
}

function renderPimportScale(p) {
  const host = clear($('#pimport-scale'));
  const roots = Object.keys(p.price_scale || {});
  for (const root of roots) {
    const input = h('input', { type: 'number', min: '1', step: '1', value: (pimport.scale && pimport.scale[root]) || p.price_scale[root], 'aria-label': `Price divisor of ${root}` });
    const ok = h('button', { type: 'button', class: 'ghost' }, 'Confirm');
    ok.addEventListener('click', () => { pimport.scale = { ...(pimport.scale || {}), [root]: Number(input.value) }; runPimportPreview(); });
    const confirmed = pimport.scale && pimport.scale[root];
    host.append(h('p', { class: 'msg info', dataset: { root } }, `${root}: prices divided by ${plain(p.price_scale[root])}${confirmed ? ' (confirmed)' : ''}. `, input, ok));
  }
}

function renderPimportPreview(p) {
  const trades = p.trades || [];
  const dups = trades.filter((t) => t.duplicate).length;
  const fresh = trades.filter((t) => !t.duplicate && !t.deleted_earlier && (!t.probable || pimport.probable.has(t.fingerprint)));
  fill($('#pimport-summary'), `${pimport.file ? pimport.file.name : ''} — ${formatWords(p.format_label || p.format)}. ${count(trades.length, 'trade', 'trades')}, ${plain(fresh.length)} to import, ${plain(dups)} already in the journal.`);
  const zone = $('#pimport-zone').value.trim();
  fill($('#pimport-zone-line'), p.zone_stated ? 'The file states the zone of its times.'
    : `The file states no zone: its times are read in ${zone || 'this computer’s zone'}.`);
  if (p.day_order_guessed) {
    const sel = h('select', { 'aria-label': 'Day order of the file’s dates' },
      h('option', { value: 'month_first', selected: pimport.dayOrder !== 'day_first' }, 'month first (US)'),
      h('option', { value: 'day_first', selected: pimport.dayOrder === 'day_first' }, 'day first (UK)'));
    sel.addEventListener('change', () => { pimport.dayOrder = sel.value; runPimportPreview(); });
    $('#pimport-zone-line').append(' The dates could be either day or month first: read them ', sel, '.');
  }
  renderPimportAccounts(p);
  renderPimportScale(p);
  const body = clear($('#pimport-trades tbody'));
  let gross = 0, fees = 0, net = 0;
  for (const t of trades) {
    const counted = fresh.includes(t);
    if (counted) { gross += t.gross_pnl; fees += t.fees; net += t.pnl; }
    let status = statusOf(t);
    if (t.probable) {
      const box = h('input', { type: 'checkbox', checked: pimport.probable.has(t.fingerprint), 'aria-label': 'Import this trade anyway' });
      box.addEventListener('change', () => { (box.checked ? pimport.probable.add(t.fingerprint) : pimport.probable.delete(t.fingerprint)); renderPimportPreview(p); });
      status = h('label', { title: t.duplicate_note }, box, ' ', statusOf(t));
    }
    body.append(h('tr', { class: counted ? '' : 'pimport-dup', dataset: { duplicate: t.duplicate ? '1' : '0' } },
      h('td', null, t.account || ''),
      h('td', null, t.contract ? `${t.instrument} ${t.contract}` : t.instrument),
      h('td', null, cap(t.direction)),
      h('td', null, pimportTime(t.date, t.time)),
      h('td', null, pimportTime(t.exit_date, t.exit_time)),
      h('td', { class: 'num' }, plain(t.contracts)),
      h('td', { class: 'num' }, tradePrice(t, t.entry_price)),
      h('td', { class: 'num' }, tradePrice(t, t.exit_price)),
      h('td', { class: `num ${tone(t.gross_pnl)}` }, signed(t.gross_pnl)),
      h('td', { class: 'num' }, money(t.fees)),
      h('td', { class: `num ${tone(t.pnl)}` }, signed(t.pnl)),
      h('td', { class: 'pimport-status' }, status)));
  }
  const roots = p.unknown_instruments || [];
  if (p.unknown_trades > 0) {
    body.append(h('tr', { class: 'pimport-unknown-trades' },
      h('td', { colspan: 12 }, `${count(p.unknown_trades, 'trade', 'trades')} of ${roots.join(', ')}: add ${roots.join(', ')} to import ${p.unknown_trades === 1 ? 'it' : 'these'}.`)));
  }
  fill($('#pimport-trades tfoot'), h('tr', { class: 'pimport-totals' },
    h('th', { colspan: 5, scope: 'row' }, `Total: ${count(fresh.length, 'trade', 'trades')} to import`),
    h('td', { class: 'num' }), h('td', { class: 'num' }), h('td', { class: 'num' }),
    h('td', { class: `num ${tone(gross)}` }, signed(gross)),
    h('td', { class: 'num' }, money(fees)),
    h('td', { class: `num ${tone(net)}` }, signed(net)),
    h('td')));
  const open = p.open_positions || [];
  fill($('#pimport-open'), open.length
    ? [h('h3', null, 'Open positions (not imported)'),
      h('ul', { class: 'small' }, open.map((o) => h('li', null,
        `${o.account ? `${o.account}: ` : ''}${o.instrument || ''} ${o.contract || ''}: ${o.direction} ${plain(o.contracts)}${o.at_start ? ' (open when the file starts)' : ''}`)))]
    : null);
  renderPimportLines(p);
  renderPimportUnknown(roots);
  $('#pimport-preview').hidden = false;
  $('#pimport-button').disabled = fresh.length === 0;
  fill($('#pimport-button'), fresh.length ? `Import ${count(fresh.length, 'trade', 'trades')}${pimport.skip.size ? `, skip line${pimport.skip.size > 1 ? 's' : ''} ${[...pimport.skip].join(', ')}` : ''}` : 'Import');
}

// The preview in flight is kept, so that an import waits for it (Enter in
// the zone field starts one just before the form is submitted).
function runPimportPreview() {
  pimport.loading = loadPimportPreview();
  return pimport.loading;
}

async function loadPimportPreview() {
  if (!pimport.file) return;
  const msg = $('#pimport-msg');
  const seq = ++pimport.seq;
  showMsg(msg, `Reading ${pimport.file.name}…`, 'info');
  try {
    const p = await api('/api/platform-import/preview', { method: 'POST', form: pimportFields(false) });
    if (seq !== pimport.seq) return;
    // The zone last chosen for the platform, unless the user chose one.
    if (!pimport.zoneTouched && p.remembered_time_zone && !p.zone_stated && p.remembered_time_zone !== $('#pimport-zone').value.trim()) {
      $('#pimport-zone').value = p.remembered_time_zone;
      pimport.zoneTouched = true;
      return loadPimportPreview();
    }
    pimport.preview = p;
    showMsg(msg, '');
    renderPimportPreview(p);
  } catch (err) {
    if (seq !== pimport.seq) return;
    pimport.preview = null;
    $('#pimport-preview').hidden = true;
    $('#pimport-button').disabled = true;
    reportError(msg, err);
  }
}

function pickPimportFile(file) {
  if (!file) return;
  pimport.file = file;
  Object.assign(pimport, { map: {}, probable: new Set(), skip: new Set(), confirm: new Set(), scale: null, dayOrder: '' });
  $('#pimport-result').hidden = true;
  runPimportPreview();
}

export function mount() {
  const form = $('#pimport-form');
  const drop = $('#pimport-drop');
  const input = $('#pimport-file');
  const zone = $('#pimport-zone');
  zone.value = Intl.DateTimeFormat().resolvedOptions().timeZone || '';
  if (Intl.supportedValuesOf) fill($('#pimport-zones'), Intl.supportedValuesOf('timeZone').map((z) => h('option', { value: z })));
  input.addEventListener('change', () => pickPimportFile(input.files[0]));
  drop.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); input.click(); } });
  drop.addEventListener('dragover', (e) => {
    if (e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files')) { e.preventDefault(); drop.classList.add('over'); }
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    pickPimportFile(e.dataTransfer.files[0]);
  });
  $('#pimport-account').addEventListener('change', runPimportPreview);
  zone.addEventListener('change', () => { pimport.zoneTouched = true; runPimportPreview(); });
  // A press on Import must not take the focus from the zone field: its
  // change would refresh the preview between press and release, moving
  // the button away from the pointer, and the click would be lost. The
  // import reads the field as it is.
  $('#pimport-button').addEventListener('mousedown', (e) => e.preventDefault());
  $('#pimport-shortcut').addEventListener('click', () => {
    setTimeout(() => { form.scrollIntoView({ block: 'start' }); drop.focus(); }, 0);
  });
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const msg = $('#pimport-msg');
    const result = $('#pimport-result');
    if (!pimport.file) { showMsg(msg, 'Drop or choose the platform file first.'); return; }
    if (!$('#pimport-model').value) { showMsg(msg, 'Choose the model for these trades.'); $('#pimport-model').focus(); return; }
    const button = $('#pimport-button');
    await pimport.loading;
    // The preview refused the file, or holds nothing new.
    if (!pimport.preview || button.disabled) return;
    button.disabled = true;
    showMsg(msg, 'Importing…', 'info');
    try {
      const r = await api('/api/platform-import', { method: 'POST', form: pimportFields(true) });
      showMsg(msg, `Import of ${pimport.file.name} finished.`, 'ok');
      const item = (label, key) => [h('dt', null, label), h('dd', { dataset: { key } }, plain(r[key]))];
      fill(result, item('Trades imported', 'imported'), item('Already in the journal', 'duplicates'),
        item('Open positions (not imported)', 'open_positions'), item('Skipped (unknown instrument)', 'skipped'),
        r.probable ? item('Probably in the journal (not imported)', 'probable') : [],
        (r.left_out || []).map((text) => [h('dt', null, 'Left out'), h('dd', null, text)]));
      result.hidden = false;
      await Promise.all([loadAccounts(), loadTags()]);
      const p = await api('/api/platform-import/preview', { method: 'POST', form: pimportFields(false) });
      pimport.preview = p;
      renderPimportPreview(p);
    } catch (err) {
      reportError(msg, err);
      button.disabled = false;
    }
  });
}

export async function load() {
  pimportAccounts();
}
