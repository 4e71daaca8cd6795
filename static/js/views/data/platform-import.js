import { $, h, clear, fill } from '../../core/dom.js';
import { cap, plain, signed, money, tone } from '../../core/format.js';
import { api } from '../../core/api.js';
import { state, loadAccounts, loadTags } from '../../core/store.js';
import { toast, showMsg, reportError } from '../../ui/toast.js';
import { tradePrice } from '../../trade-form/contracts.js';

// The file of a trading platform: previewed on every change of the file,
// the account or the zone, imported with a model and tags. The preview
// route writes nothing, so re-running it is free.

const pimport = { file: null, preview: null, seq: 0 };

function pimportFields(withImport) {
  const fd = new FormData();
  fd.append('file', pimport.file, pimport.file.name);
  fd.append('account_id', $('#pimport-account').value || '');
  fd.append('time_zone', $('#pimport-zone').value.trim());
  if (withImport) {
    fd.append('model_type', $('#pimport-model').value);
    fd.append('tags', $('#pimport-tags').value);
    // Trades deleted from the journal earlier come back only when ticked.
    if (pimport.bringBack?.size) fd.append('bring_back', [...pimport.bringBack].join(','));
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

function renderPimportPreview(p) {
  const trades = p.trades || [];
  const dups = trades.filter((t) => t.duplicate).length;
  const deleted = trades.filter((t) => t.deleted_earlier);
  pimport.bringBack = new Set([...(pimport.bringBack || [])].filter((fp) => deleted.some((t) => t.fingerprint === fp)));
  fill($('#pimport-summary'), `Format: ${p.format}. ${plain(trades.length)} trades, ${plain(trades.length - dups - deleted.length)} new, ${plain(dups)} already in the journal`
    + (deleted.length ? `, ${plain(deleted.length)} deleted from it earlier (left out unless you tick them to bring them back).` : '.'));
  const body = clear($('#pimport-trades tbody'));
  const importable = () => trades.length - dups - deleted.length + pimport.bringBack.size;
  const status = (t) => {
    if (t.duplicate) return 'Already in the journal';
    if (!t.deleted_earlier) return 'New';
    return h('label', { class: 'bring-back' }, h('input', { type: 'checkbox', checked: pimport.bringBack.has(t.fingerprint), onchange: (e) => {
      if (e.target.checked) pimport.bringBack.add(t.fingerprint);
      else pimport.bringBack.delete(t.fingerprint);
      $('#pimport-button').disabled = importable() === 0;
    } }), ' Deleted earlier: bring back');
  };
  for (const t of trades) {
    body.append(h('tr', { class: t.duplicate ? 'pimport-dup' : '', dataset: { duplicate: t.duplicate ? '1' : '0' } },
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
      h('td', null, status(t))));
  }
  const open = p.open_positions || [];
  fill($('#pimport-open'), open.length
    ? [h('h3', null, 'Open positions (not imported)'),
      h('ul', { class: 'small' }, open.map((o) => h('li', null,
        `${o.instrument || ''} ${o.contract || ''}: ${o.direction} ${plain(o.contracts)}${o.at_start ? ' (open when the file starts)' : ''}`)))]
    : null);
  fill($('#pimport-warnings'), (p.warnings || []).map((w) => h('li', null, w.line ? `Line ${w.line}: ${w.message}` : w.message)));
  renderPimportUnknown(p.unknown_instruments || []);
  $('#pimport-preview').hidden = false;
  $('#pimport-button').disabled = importable() === 0;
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
  zone.addEventListener('change', runPimportPreview);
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
        r.deleted_earlier ? item('Deleted earlier (left out)', 'deleted_earlier') : null);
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
