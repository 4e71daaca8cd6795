// Kovra Journal page. Every text that comes from the journal (names, notes,
// tags, file names, instruments, server messages) reaches the document through
// text nodes or attribute values, never as markup: the content security policy
// allows inline script, so markup in a note would otherwise run.
'use strict';

(() => {
  // ---------------------------------------------------------------- helpers

  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

  const PROPS = new Set(['value', 'checked', 'selected', 'disabled', 'hidden', 'textContent', 'htmlFor', 'draggable']);

  // Builds an element; strings among the children become text nodes.
  function h(tag, props, ...kids) {
    const el = document.createElement(tag);
    if (props) {
      for (const [k, v] of Object.entries(props)) {
        if (v == null || v === false) continue;
        if (k === 'class') el.className = v;
        else if (k === 'dataset') Object.assign(el.dataset, v);
        else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
        else if (PROPS.has(k)) el[k] = v;
        else el.setAttribute(k, v === true ? '' : String(v));
      }
    }
    append(el, kids);
    return el;
  }

  function append(el, kids) {
    for (const kid of kids) {
      if (kid == null || kid === false) continue;
      if (Array.isArray(kid)) append(el, kid);
      else el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
    }
  }

  function clear(el) {
    el.replaceChildren();
    return el;
  }

  // Replaces an element's children; null and false children are left out.
  function fill(el, ...kids) {
    clear(el);
    append(el, kids);
    return el;
  }

  const pad2 = (n) => String(n).padStart(2, '0');
  const isoDate = (d) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
  const today = () => isoDate(new Date());
  const parseIso = (s) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s || '');
    return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
  };

  // One explicit locale, grouping always on: the window's engine runs under
  // the C locale, where the default format has no thousands separators, and
  // figures must read the same in the window and in every browser.
  const LOCALE = 'en-US';
  const moneyFmt = new Intl.NumberFormat(LOCALE, { minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: true });
  const numFmt = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 6, useGrouping: true });
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const money = (v) => (isNum(v) ? moneyFmt.format(v) : '—');
  const signed = (v) => (isNum(v) ? (v > 0 ? '+' : v < 0 ? '−' : '') + moneyFmt.format(Math.abs(v)) : '—');
  const plain = (v) => (isNum(v) ? numFmt.format(v) : '—');
  const pct = (v) => (isNum(v) ? `${v.toFixed(1)}%` : '—');
  const rMult = (v) => (isNum(v) ? `${v > 0 ? '+' : v < 0 ? '−' : ''}${Math.abs(v).toFixed(2)}R` : '—');
  const ratio = (v) => (isNum(v) ? v.toFixed(2) : '—');
  const tone = (v) => (isNum(v) ? (v > 0 ? 'pos' : v < 0 ? 'neg' : 'flat') : '');
  const cap = (s) => (s ? s[0].toUpperCase() + s.slice(1) : '');

  function splitTags(text) {
    return String(text || '').split(',').map((t) => t.trim()).filter(Boolean);
  }

  // ------------------------------------------------------------------- api

  class ApiError extends Error {
    constructor(message, status) {
      super(message);
      this.status = status;
    }
  }

  // The server answers handler errors as {"error": ...}; its own 404, 405, 413
  // and 500 pages are HTML, which are reported in plain words instead.
  function describeStatus(status) {
    if (status === 413) return 'The file is too large (the limit is 50 MB per request).';
    if (status === 404) return 'Not found (404).';
    if (status === 405) return 'This action is not allowed (405).';
    if (status >= 500) return `The server could not complete the request (${status}).`;
    return `The request failed (${status}).`;
  }

  async function api(path, { method = 'GET', json, form } = {}) {
    const init = { method, headers: {}, credentials: 'same-origin' };
    if (json !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(json);
    } else if (form) {
      init.body = form;
    }
    let res;
    try {
      res = await fetch(path, init);
    } catch {
      throw new ApiError('Cannot reach the journal server. Is Kovra Journal still running?', 0);
    }
    const type = res.headers.get('Content-Type') || '';
    let data = null;
    if (type.includes('json')) {
      try {
        data = await res.json();
      } catch {
        data = null;
      }
    }
    return answerOf(res.status, data);
  }

  function answerOf(status, data) {
    if (status < 200 || status > 299) {
      const message = data && typeof data.error === 'string' ? data.error : describeStatus(status);
      throw new ApiError(message, status);
    }
    return data;
  }

  // Sends a form with XMLHttpRequest, whose upload reports its progress
  // (fetch does not): the bar in `host` fills while the body goes out, then
  // `busyText` says what the server is doing until it answers.
  function sendWithProgress(path, { method = 'POST', form, host, busyText }) {
    const bar = h('progress', { max: '100', value: '0', 'aria-label': 'Upload progress' });
    const label = h('span', { class: 'progress-text' }, 'Uploading… 0%');
    fill(host, bar, label);
    host.hidden = false;
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open(method, path);
      xhr.upload.addEventListener('progress', (e) => {
        if (!e.lengthComputable || !e.total) return;
        const p = Math.min(100, Math.round((e.loaded / e.total) * 100));
        bar.value = p;
        label.textContent = `Uploading… ${p}%`;
      });
      xhr.upload.addEventListener('load', () => {
        bar.removeAttribute('value');
        label.textContent = busyText;
      });
      xhr.addEventListener('load', () => {
        let data = null;
        if ((xhr.getResponseHeader('Content-Type') || '').includes('json')) {
          try { data = JSON.parse(xhr.responseText); } catch { data = null; }
        }
        try { resolve(answerOf(xhr.status, data)); } catch (err) { reject(err); }
      });
      xhr.addEventListener('error', () => reject(new ApiError('Cannot reach the journal server. Is Kovra Journal still running?', 0)));
      xhr.send(form);
    }).finally(() => { clear(host); host.hidden = true; });
  }

  const query = (params) => {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== '') q.set(k, v);
    const s = q.toString();
    return s ? `?${s}` : '';
  };

  // --------------------------------------------------------------- messages

  function toast(text, kind = 'ok') {
    const el = h('div', { class: `toast ${kind}`, role: kind === 'error' ? 'alert' : 'status' }, text);
    const host = $('#toasts');
    host.append(el);
    while (host.children.length > 3) host.firstElementChild.remove();
    setTimeout(() => el.classList.add('leaving'), kind === 'error' ? 6000 : 3000);
    setTimeout(() => el.remove(), kind === 'error' ? 6400 : 3400);
  }

  function showMsg(el, text, kind = 'error') {
    if (!el) return;
    clear(el);
    el.className = `msg ${text ? kind : ''}`;
    if (text) el.append(text);
  }

  function reportError(el, err) {
    const text = err instanceof Error ? err.message : String(err);
    if (el) showMsg(el, text);
    else toast(text, 'error');
  }

  // A view's loader: its message line is cleared first and shows the failure.
  function guarded(msgSel, body) {
    return async (...args) => {
      const msg = $(msgSel);
      showMsg(msg, '');
      try {
        await body(...args);
      } catch (err) {
        reportError(msg, err);
      }
    };
  }

  // ----------------------------------------------------------------- state

  const state = {
    view: 'log',
    accounts: [],
    activeId: null,
    allAccounts: localStorage.getItem('kovra.allAccounts') === '1',
    tags: [],
    cal: { mode: 'month', year: new Date().getFullYear(), month: new Date().getMonth() + 1 },
    statsRange: { from: '', to: '' },
    curvesRange: { from: '', to: '' },
  };

  const allParam = () => (state.allAccounts ? { all_accounts: '1' } : {});

  // Which accounts a view covers, in the view itself. Views whose routes
  // serve the active account only say so while "All accounts" is on.
  function renderScopeNote(sel, perAccount) {
    const el = $(sel);
    if (!el) return;
    const a = activeAccount();
    let text = '';
    if (perAccount) {
      text = state.allAccounts
        ? `“All accounts” does not apply here: this view shows the active account${a ? `, ${a.name},` : ''} only.`
        : el.dataset.always || '';
    } else if (state.allAccounts) {
      text = 'All accounts: these figures cover every account.';
    }
    el.textContent = text;
    el.hidden = !text;
    el.classList.toggle('warn', Boolean(perAccount && state.allAccounts));
  }

  const VIEWS = ['log', 'journal', 'stats', 'curves', 'calendar', 'score', 'accounts', 'data'];
  const loaders = {};

  function showView(name) {
    if (!VIEWS.includes(name)) name = 'log';
    state.view = name;
    for (const v of VIEWS) $(`#view-${v}`).hidden = v !== name;
    for (const a of $$('.tabs a')) {
      if (a.dataset.view === name) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
    const load = loaders[name];
    return load ? load() : Promise.resolve();
  }

  function refreshView() {
    return showView(state.view);
  }

  // --------------------------------------------------------------- accounts

  async function loadAccounts() {
    const data = await api('/api/accounts');
    state.accounts = data.accounts || [];
    state.activeId = data.active_id;
    renderAccountSelect();
    return data;
  }

  function renderAccountSelect() {
    const sel = $('#account-select');
    clear(sel);
    for (const a of state.accounts) sel.append(h('option', { value: a.id, selected: a.id === state.activeId }, a.name));
  }

  function activeAccount() {
    return state.accounts.find((a) => a.id === state.activeId) || null;
  }

  function accountName(id) {
    const a = state.accounts.find((x) => x.id === id);
    return a ? a.name : '';
  }

  async function activate(id) {
    await api(`/api/accounts/${encodeURIComponent(id)}/activate`, { method: 'POST' });
    await loadAccounts();
    await loadTags();
    const a = activeAccount();
    toast(`Active account: ${a ? a.name : ''}`);
    refreshView();
  }

  async function loadTags() {
    try {
      state.tags = (await api('/api/tags')) || [];
    } catch {
      state.tags = [];
    }
    updateTagSuggestions();
  }

  // ---------------------------------------------------------- confirmation

  function confirmAction(title, text, okLabel = 'Delete') {
    const dlg = $('#confirm-dialog');
    $('#confirm-title').textContent = title;
    $('#confirm-text').textContent = text;
    $('#confirm-ok').textContent = okLabel;
    return new Promise((resolve) => {
      const done = (value) => {
        dlg.removeEventListener('close', onClose);
        $('#confirm-ok').onclick = null;
        $('#confirm-cancel').onclick = null;
        if (dlg.open) dlg.close();
        resolve(value);
      };
      const onClose = () => done(false);
      dlg.addEventListener('close', onClose);
      $('#confirm-ok').onclick = () => done(true);
      $('#confirm-cancel').onclick = () => done(false);
      dlg.showModal();
      $('#confirm-cancel').focus();
    });
  }

  // ------------------------------------------------------------- trade form

  const IMAGE_EXT = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp'];
  const MIME_EXT = { 'image/png': '.png', 'image/jpeg': '.jpg', 'image/gif': '.gif', 'image/webp': '.webp', 'image/bmp': '.bmp' };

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

  // Screenshots arrive from a picker, a drop or the clipboard. A pasted image
  // often has no usable name; it gets one with the extension of its type, as
  // the server keeps only files whose names end in an image extension.
  function normaliseImage(file) {
    const name = file.name || '';
    const dot = name.lastIndexOf('.');
    const ext = dot > 0 ? name.slice(dot).toLowerCase() : '';
    if (IMAGE_EXT.includes(ext)) return file;
    const byType = MIME_EXT[file.type];
    if (!byType) return null;
    const d = new Date();
    const stamp = `${isoDate(d)}_${pad2(d.getHours())}${pad2(d.getMinutes())}${pad2(d.getSeconds())}`;
    return new File([file], `screenshot_${stamp}${byType}`, { type: file.type });
  }

  let datalistSeq = 0;

  // Builds the trade form used for logging and for editing. An edit replaces
  // every field on the server, so the form always sends all of them.
  function buildTradeForm({ trade = null, onSaved, onCancel = null }) {
    const editing = Boolean(trade);
    const t = trade || {};
    const pending = []; // {file, url}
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
    const fileIn = h('input', { type: 'file', accept: 'image/*', multiple: true, class: 'sr-only', id: `files-${datalistSeq}` });
    const previews = h('div', { class: 'previews' });
    const msg = h('div', { class: 'msg', role: 'alert' });
    const progress = h('div', { class: 'progress-line', hidden: true, 'aria-live': 'polite' });
    const priceMsg = h('div', { class: 'field-msg', id: `price-msg-${datalistSeq}`, role: 'alert' });
    const submit = h('button', { type: 'submit' }, editing ? 'Save changes' : 'Log trade');

    const model = t.model_type === 'reversal' ? 'reversal' : 'continuation';
    const dir = t.direction === 'short' ? 'short' : 'long';
    const lastModel = editing ? model : localStorage.getItem('kovra.model') || 'continuation';

    const drop = h('div', { class: 'drop', tabindex: '0', role: 'button', 'aria-label': 'Add screenshots: choose files, drop them here or paste from the clipboard' },
      h('span', null, 'Drop, paste (Ctrl+V) or '),
      h('label', { class: 'link', htmlFor: fileIn.id }, 'choose screenshots'),
      fileIn);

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
      drop, previews, progress, msg,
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

    function addFiles(files) {
      let refused = 0;
      for (const f of files) {
        const file = normaliseImage(f);
        if (!file) { refused++; continue; }
        pending.push({ file, url: URL.createObjectURL(file) });
      }
      renderPreviews();
      if (refused) showMsg(msg, `${refused} file${refused > 1 ? 's are' : ' is'} not an image and ${refused > 1 ? 'were' : 'was'} left out.`);
    }

    function renderPreviews() {
      clear(previews);
      pending.forEach((p, i) => {
        previews.append(h('figure', { class: 'preview' },
          h('img', { src: p.url, alt: `Screenshot ${p.file.name}`, decoding: 'async' }),
          h('figcaption', null, p.file.name),
          h('button', { type: 'button', class: 'remove', 'aria-label': `Remove ${p.file.name}`, onclick: () => {
            URL.revokeObjectURL(p.url);
            pending.splice(i, 1);
            renderPreviews();
          } }, '✕')));
      });
    }

    fileIn.addEventListener('change', () => { addFiles(Array.from(fileIn.files)); fileIn.value = ''; });
    drop.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); fileIn.click(); } });
    // Files may be dropped anywhere on the form; the drop zone lies inside it.
    form.addEventListener('dragover', (e) => { if (e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files')) { e.preventDefault(); drop.classList.add('over'); } });
    form.addEventListener('dragleave', (e) => { if (!form.contains(e.relatedTarget)) drop.classList.remove('over'); });
    form.addEventListener('drop', (e) => {
      if (!e.dataTransfer || !e.dataTransfer.files.length) return;
      e.preventDefault();
      drop.classList.remove('over');
      addFiles(Array.from(e.dataTransfer.files));
    });

    form.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); form.requestSubmit(); }
    });

    function reset() {
      for (const p of pending) URL.revokeObjectURL(p.url);
      pending.length = 0;
      renderPreviews();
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
      fd.set('outcome', outcome.value);
      fd.set('notes', notes.value);
      fd.set('tags', tags.value);
      for (const p of pending) fd.append('images', p.file, p.file.name);
      submit.disabled = true;
      try {
        const path = editing ? `/api/trades/${encodeURIComponent(t.id)}` : '/api/trades';
        const method = editing ? 'PUT' : 'POST';
        if (pending.length) await sendWithProgress(path, { method, form: fd, host: progress, busyText: 'Saving the trade…' });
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

    form.kovra = { addFiles, reset, tagList };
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

  // The open trade form (the edit dialog when it is open, else the log form)
  // receives pasted screenshots.
  document.addEventListener('paste', (e) => {
    const dlg = $('#trade-dialog');
    const form = dlg.open ? $('form.trade-form', dlg) : state.view === 'log' ? $('#log-form-host form.trade-form') : null;
    if (!form || !e.clipboardData) return;
    const files = Array.from(e.clipboardData.files || []);
    if (!files.length) {
      for (const item of Array.from(e.clipboardData.items || [])) {
        if (item.kind === 'file') { const f = item.getAsFile(); if (f) files.push(f); }
      }
    }
    if (!files.length) return;
    e.preventDefault();
    form.kovra.addFiles(files);
  });

  // --------------------------------------------------------------- log view

  let logForm = null;

  async function loadLog() {
    if (!logForm) {
      logForm = buildTradeForm({ onSaved: async () => {
        await Promise.all([loadSession(), loadTags(), loadTodayList(), loadAccounts()]);
        toast('Trade logged');
      } });
      $('#log-form-host').append(h('h2', null, 'Log a trade'), logForm);
    }
    renderScopeNote('#log-scope', true);
    await Promise.all([loadSession(), loadTodayList()]);
  }
  loaders.log = loadLog;

  async function loadSession() {
    const bar = $('#session-bar');
    try {
      const s = await api('/api/session-today');
      renderSession(bar, s);
      await deskOnSession(bar);
    } catch (err) {
      fill(bar, h('div', { class: 'msg error' }, err.message));
    }
  }

  function renderSession(bar, s) {
    clear(bar);
    const limit = s.daily_loss_limit;
    const buffer = s.buffer_remaining;
    let level = 'ok';
    let note = 'No daily loss limit set for this account.';
    let used = 0;
    if (isNum(limit) && limit > 0 && isNum(buffer)) {
      used = Math.min(1, Math.max(0, (limit - buffer) / limit));
      if (buffer <= 0) {
        level = 'over';
        note = buffer < 0 ? `Daily loss limit exceeded by ${money(-buffer)}. Stop trading for today.` : 'Daily loss limit reached. Stop trading for today.';
      } else if (used >= 0.75) {
        level = 'near';
        note = `Near the daily loss limit: only ${money(buffer)} left.`;
      } else {
        note = `${money(buffer)} left before the daily loss limit of ${money(limit)}.`;
      }
    }
    bar.className = `session-bar ${level}`;
    const stat = (label, value, cls) => h('div', { class: 'stat' }, h('span', { class: 'k' }, label), h('span', { class: `v ${cls || ''}` }, value));
    bar.append(
      h('div', { class: 'session-account' }, h('span', { class: 'k' }, 'Today'), h('strong', null, s.account_name || '')),
      stat('Trades', String(s.trade_count ?? 0)),
      stat('Wins', String(s.wins_today ?? 0)),
      stat('P&L', signed(s.pnl_today), tone(s.pnl_today)),
      stat('Loss buffer', isNum(buffer) ? (buffer < 0 ? signed(buffer) : money(buffer)) : '—', isNum(buffer) && buffer <= 0 ? 'neg' : ''),
      h('div', { class: 'buffer' },
        isNum(limit) && limit > 0
          ? h('div', { class: 'meter', role: 'meter', 'aria-label': 'Share of the daily loss limit used', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': String(Math.round(used * 100)) },
            h('div', { class: 'fill', style: `width:${(used * 100).toFixed(1)}%` }))
          : null,
        h('span', { class: 'note' }, note)));
  }

  async function loadTodayList() {
    const host = $('#today-list');
    try {
      const d = today();
      const trades = await api(`/api/trades${query({ from: d, to: d })}`);
      renderMiniList(host, trades, 'No trades logged today yet.');
    } catch (err) {
      fill(host, h('div', { class: 'msg error' }, err.message));
    }
  }

  function renderMiniList(host, trades, emptyText) {
    clear(host);
    if (!trades.length) { host.append(h('p', { class: 'empty' }, emptyText)); return; }
    for (const t of trades) {
      host.append(h('button', { type: 'button', class: 'mini-trade', onclick: () => openTrade(t) },
        h('span', { class: 'when' }, t.time || '—'),
        h('span', { class: 'what' }, `${t.instrument || ''} ${cap(t.direction)}`, h('span', { class: 'muted' }, ` · ${cap(t.model_type)}`)),
        h('span', { class: `pnl ${tone(t.pnl)}` }, signed(t.pnl)),
        h('span', { class: 'r muted' }, rMult(t.rr))));
    }
  }

  // ----------------------------------------------------------- journal view

  const journal = { trades: [], rendered: 0, observer: null, seq: 0 };
  const CHUNK = 80;

  function journalParams() {
    const f = $('#journal-filters');
    const active = $$('.chip[aria-pressed=true]', $('#journal-tags')).map((c) => c.dataset.tag);
    return {
      from: f.from.value, to: f.to.value, model: f.model.value,
      tags: active.join(','), limit: f.limit.value, ...allParam(), ...journalDrillParams(),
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
      renderJournalTotals(trades);
    } catch (err) {
      if (seq === journal.seq) reportError(msg, err);
    }
  }
  loaders.journal = loadJournal;

  // Rows are added a chunk at a time as the end of the table scrolls into
  // view, so that a long journal shows its first rows at once.
  function renderJournalChunk() {
    const body = $('#journal-table tbody');
    const frag = document.createDocumentFragment();
    const end = Math.min(journal.trades.length, journal.rendered + CHUNK);
    for (let i = journal.rendered; i < end; i++) frag.append(journalRow(journal.trades[i]));
    body.append(frag);
    journal.rendered = end;
  }

  function journalRow(t) {
    const thumbs = (t.images || []).slice(0, ROW_THUMBS).map((im) => im.thumbnail
      ? h('img', { class: 'thumb', src: `data:image/jpeg;base64,${im.thumbnail}`, alt: im.filename || 'screenshot', loading: 'lazy', decoding: 'async', width: '48', height: '32' })
      : h('span', { class: 'thumb none', title: im.filename }, '▧'));
    const more = (t.images || []).length > ROW_THUMBS ? h('span', { class: 'muted small' }, `+${t.images.length - ROW_THUMBS}`) : null;
    const tr = h('tr', { tabindex: '0', class: `trade-row row-${tone(t.pnl) || 'none'}`, dataset: { id: t.id }, onclick: () => openTrade(t), onkeydown: (e) => { if (e.key === 'Enter') openTrade(t); } },
      h('td', null, t.date), h('td', null, t.time || ''),
      h('td', null, t.instrument, state.allAccounts ? h('span', { class: 'acct-hint' }, accountName(t.account_id)) : null),
      h('td', null, cap(t.model_type)), h('td', null, h('span', { class: `dir ${t.direction}` }, cap(t.direction))),
      h('td', { class: 'num fold' }, tradePrice(t, t.entry_price)), h('td', { class: 'num fold' }, tradePrice(t, t.exit_price)),
      h('td', { class: 'num fold' }, plain(t.contracts)), h('td', { class: 'num' }, money(t.risk_amount)),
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

  function setupJournal() {
    const f = $('#journal-filters');
    f.addEventListener('submit', (e) => e.preventDefault());
    const settled = settledDates(() => loadJournal());
    f.addEventListener('change', (e) => {
      if (e.target.type === 'date') settled(e.target);
      else loadJournal();
    });
    $('#journal-reset').addEventListener('click', () => {
      f.from.value = ''; f.to.value = ''; f.model.value = '';
      markEmptyDates(f);
      for (const c of $$('.chip', $('#journal-tags'))) c.setAttribute('aria-pressed', 'false');
      loadJournal();
    });
    markEmptyDates(f);
    journal.observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting) && journal.rendered < journal.trades.length) renderJournalChunk();
    }, { rootMargin: '600px' });
    journal.observer.observe($('#journal-more'));
  }

  // ------------------------------------------------------------ trade detail

  async function afterTradeChange() {
    await Promise.all([loadTags(), loadAccounts()]);
    await refreshView();
  }

  function openTrade(t) {
    const dlg = $('#trade-dialog');
    $('#trade-dialog-title').textContent = `${t.date} ${t.time || ''} · ${t.instrument || ''} ${cap(t.direction)}`;
    const body = clear($('#trade-dialog-body'));
    body.append(tradeDetail(t));
    if (!dlg.open) dlg.showModal();
  }

  function tradeDetail(t) {
    const images = t.images || [];
    const kv = (k, v, cls) => [h('dt', null, k), h('dd', { class: cls || null }, v)];
    const account = state.accounts.find((a) => a.id === t.account_id);
    // Changes reach only trades of the active account; a trade of another
    // account (seen in the all-accounts view) offers a switch instead.
    const foreign = Boolean(account) && t.account_id !== state.activeId;
    const msg = h('div', { class: 'msg', role: 'alert' });
    const gallery = h('div', { class: 'gallery' }, images.map((im, i) => h('figure', { class: 'shot' },
      h('button', { type: 'button', class: 'shot-open', 'aria-label': `Open ${im.filename || 'screenshot'}`, onclick: () => openViewer(images, i) },
        im.thumbnail
          ? h('img', { src: `data:image/jpeg;base64,${im.thumbnail}`, alt: im.filename || 'screenshot', loading: 'lazy', decoding: 'async' })
          : h('span', { class: 'thumb none big' }, 'No preview')),
      h('figcaption', null, h('span', { class: 'fname' }, im.filename || ''),
        foreign ? null : h('button', { type: 'button', class: 'ghost danger-text small', onclick: async () => {
          if (!(await confirmAction('Delete screenshot?', `“${im.filename || 'screenshot'}” will be removed from this trade.`))) return;
          try {
            await api(`/api/images/${encodeURIComponent(im.id)}`, { method: 'DELETE' });
            t.images = images.filter((x) => x.id !== im.id);
            toast('Screenshot deleted');
            openTrade(t);
            refreshView();
          } catch (err) { reportError(msg, err); }
        } }, 'Delete')))));

    return h('div', { class: 'detail' },
      h('dl', { class: 'kv' },
        kv('P&L', signed(t.pnl), `pnl ${tone(t.pnl)}`),
        kv('R multiple', rMult(t.rr), tone(t.rr)),
        kv('Outcome', cap(t.outcome) || '—'),
        kv('Model', cap(t.model_type)), kv('Direction', cap(t.direction)),
        kv('Entry', tradePrice(t, t.entry_price)), kv('Exit', tradePrice(t, t.exit_price)),
        kv('Contracts', plain(t.contracts)), kv('Risk', money(t.risk_amount)),
        account && (state.allAccounts || foreign) ? kv('Account', account.name) : null),
      h('div', { class: 'tags-line' }, splitTags(t.tags).map((x) => h('span', { class: 'tag' }, x))),
      t.notes ? h('div', { class: 'notes' }, t.notes) : h('p', { class: 'muted' }, 'No notes.'),
      images.length ? gallery : h('p', { class: 'muted' }, 'No screenshots.'),
      msg,
      foreign ? h('div', { class: 'actions' },
        h('span', { class: 'muted' }, `This trade belongs to ${account.name}.`),
        h('button', { type: 'button', onclick: async () => {
          try {
            await activate(t.account_id);
            openTrade(t);
          } catch (err) { reportError(msg, err); }
        } }, `Switch to ${account.name} to change it`)) : h('div', { class: 'actions' },
        h('button', { type: 'button', class: 'danger', onclick: async () => {
          if (!(await confirmAction('Delete trade?', `The trade of ${t.date} (${t.instrument || ''}, ${signed(t.pnl)}) and its ${images.length} screenshot${images.length === 1 ? '' : 's'} will be deleted. This cannot be undone.`))) return;
          try {
            await api(`/api/trades/${encodeURIComponent(t.id)}`, { method: 'DELETE' });
            $('#trade-dialog').close();
            await afterTradeChange();
            toast('Trade deleted');
          } catch (err) { reportError(msg, err); }
        } }, 'Delete trade'),
        h('button', { type: 'button', onclick: () => editTrade(t) }, 'Edit')));
  }

  function editTrade(t) {
    $('#trade-dialog-title').textContent = `Edit trade of ${t.date}`;
    const body = clear($('#trade-dialog-body'));
    const form = buildTradeForm({ trade: t, onCancel: () => openTrade(t), onSaved: async () => {
      $('#trade-dialog').close();
      await afterTradeChange();
      toast('Trade updated');
    } });
    body.append(form);
    $('input[name=date]', form).focus();
  }

  // ------------------------------------------------------------------ viewer

  const viewer = { images: [], index: 0, scale: 1, x: 0, y: 0, fit: true, drag: null };
  const ZOOM_STEP = 1.25;
  const ZOOM_MAX = 8;

  // The image lies at (x, y) in its pane, drawn at `scale`; "fit" keeps the
  // whole image in view (never above its own size), wheel zoom keeps the
  // point under the pointer where it is, and dragging moves the image.
  function placeViewerImage() {
    const img = $('#viewer-img');
    img.style.transform = `translate(${viewer.x}px, ${viewer.y}px) scale(${viewer.scale})`;
    $('#viewer-scale').textContent = `${Math.round(viewer.scale * 100)}%`;
    $('#viewer-fit').setAttribute('aria-pressed', String(viewer.fit));
    $('#viewer-actual').setAttribute('aria-pressed', String(!viewer.fit && Math.abs(viewer.scale - 1) < 1e-9));
    $('#viewer-pane').classList.toggle('zoomed', !viewer.fit);
  }

  function viewerSizes() {
    const img = $('#viewer-img');
    const pane = $('#viewer-pane');
    return { w: img.naturalWidth || 1, h: img.naturalHeight || 1, W: pane.clientWidth || 1, H: pane.clientHeight || 1 };
  }

  function fitViewer() {
    const { w, h: ih, W, H } = viewerSizes();
    viewer.scale = Math.min(W / w, H / ih, 1);
    viewer.x = (W - w * viewer.scale) / 2;
    viewer.y = (H - ih * viewer.scale) / 2;
    viewer.fit = true;
    placeViewerImage();
  }

  function zoomViewer(scale, px, py) {
    const { w, h: ih, W, H } = viewerSizes();
    const least = Math.min(W / w, H / ih, 1) / 2;
    const next = Math.min(ZOOM_MAX, Math.max(least, scale));
    const cx = px ?? W / 2;
    const cy = py ?? H / 2;
    viewer.x = cx - (cx - viewer.x) * (next / viewer.scale);
    viewer.y = cy - (cy - viewer.y) * (next / viewer.scale);
    viewer.scale = next;
    viewer.fit = false;
    placeViewerImage();
  }

  function actualViewer() {
    const { w, h: ih, W, H } = viewerSizes();
    viewer.scale = 1;
    viewer.x = (W - w) / 2;
    viewer.y = (H - ih) / 2;
    viewer.fit = false;
    placeViewerImage();
  }

  function viewerKey(key) {
    if (key === '0') fitViewer();
    else if (key === '1') actualViewer();
    else if (key === '+' || key === '=') zoomViewer(viewer.scale * ZOOM_STEP);
    else if (key === '-') zoomViewer(viewer.scale / ZOOM_STEP);
    else return false;
    return true;
  }

  function setupViewer() {
    const pane = $('#viewer-pane');
    const img = $('#viewer-img');
    img.addEventListener('load', fitViewer);
    $('#viewer-fit').addEventListener('click', fitViewer);
    $('#viewer-actual').addEventListener('click', actualViewer);
    $('#viewer-zoom-in').addEventListener('click', () => zoomViewer(viewer.scale * ZOOM_STEP));
    $('#viewer-zoom-out').addEventListener('click', () => zoomViewer(viewer.scale / ZOOM_STEP));
    pane.addEventListener('wheel', (e) => {
      e.preventDefault();
      const r = pane.getBoundingClientRect();
      zoomViewer(viewer.scale * (e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP), e.clientX - r.left, e.clientY - r.top);
    }, { passive: false });
    pane.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      viewer.drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
      pane.setPointerCapture?.(e.pointerId);
      pane.classList.add('dragging');
    });
    pane.addEventListener('pointermove', (e) => {
      const d = viewer.drag;
      if (!d || d.id !== e.pointerId) return;
      viewer.x += e.clientX - d.x;
      viewer.y += e.clientY - d.y;
      d.x = e.clientX;
      d.y = e.clientY;
      viewer.fit = false;
      placeViewerImage();
    });
    const stop = () => { viewer.drag = null; pane.classList.remove('dragging'); };
    pane.addEventListener('pointerup', stop);
    pane.addEventListener('pointercancel', stop);
    window.addEventListener('resize', () => { if ($('#viewer').open && viewer.fit) fitViewer(); });
  }

  function openViewer(images, index) {
    viewer.images = images;
    viewer.index = index;
    showViewerImage();
    const dlg = $('#viewer');
    if (!dlg.open) dlg.showModal();
    if ($('#viewer-img').complete) fitViewer();
  }

  function showViewerImage() {
    const im = viewer.images[viewer.index];
    if (!im) return;
    const img = $('#viewer-img');
    img.src = `/api/images/${encodeURIComponent(im.id)}/full`;
    img.alt = im.filename || 'screenshot';
    $('#viewer-caption').textContent = im.filename || '';
    $('#viewer-count').textContent = `${viewer.index + 1} / ${viewer.images.length}`;
    const many = viewer.images.length > 1;
    $('#viewer-prev').hidden = !many;
    $('#viewer-next').hidden = !many;
  }

  function stepViewer(delta) {
    const n = viewer.images.length;
    if (n < 2) return;
    viewer.index = (viewer.index + delta + n) % n;
    showViewerImage();
    if ($('#viewer-img').complete) fitViewer();
  }

  // ------------------------------------------------------------------ charts

  const charts = {};

  function css(name) {
    return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  }

  function drawChart(id, config) {
    if (charts[id]) charts[id].destroy();
    if (typeof window.Chart !== 'function') return null;
    const Chart = window.Chart;
    Chart.defaults.color = css('--muted');
    Chart.defaults.borderColor = css('--grid');
    Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
    Chart.defaults.locale = LOCALE;
    const still = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    config.options = Object.assign({ responsive: true, maintainAspectRatio: false, animation: still ? false : { duration: 250 } }, config.options || {});
    charts[id] = new Chart($(`#${id}`), config);
    return charts[id];
  }

  function pnlBars(id, labels, values, title) {
    const pos = css('--pos');
    const neg = css('--neg');
    drawChart(id, {
      type: 'bar',
      data: { labels, datasets: [{ label: title, data: values, backgroundColor: values.map((v) => (v >= 0 ? pos : neg)), borderRadius: 3 }] },
      options: {
        plugins: { legend: { display: false }, tooltip: { callbacks: { label: (c) => signed(c.parsed.y) } } },
        scales: { y: { ticks: { callback: (v) => moneyFmt.format(v) } } },
      },
    });
  }

  // ------------------------------------------------------------ date ranges

  // A date typed digit by digit passes through years such as 0002 and 0202,
  // each a complete date to the browser; the filters act only on an empty
  // field or a plausible date, and only once the typing has paused.
  const DATE_SETTLE_MS = 350;
  function dateUsable(value) {
    if (value === '') return true;
    const d = parseIso(value);
    return Boolean(d) && d.getFullYear() >= 1900 && d.getFullYear() <= 2099 && isoDate(d) === value;
  }

  function settledDates(onSettled) {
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
  function markEmptyDates(root = document) {
    for (const el of $$('input[type=date], input[type=time]', root)) el.classList.toggle('is-empty', el.value === '');
  }
  document.addEventListener('input', (e) => { if (DATE_TYPES.includes(e.target.type)) markEmptyDates(e.target.parentNode); }, true);
  document.addEventListener('change', (e) => { if (DATE_TYPES.includes(e.target.type)) markEmptyDates(e.target.parentNode); }, true);

  function rangePicker(host, range, onChange) {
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

  const rangeParams = (r) => ({ from: r.from || undefined, to: r.to || undefined });

  // ------------------------------------------------------------- statistics

  const GROUP_ROWS = [
    ['Trades', 'total_trades', plain], ['Wins', 'wins', plain], ['Losses', 'losses', plain],
    ['Zero P&L', 'breakeven', plain], ['Win rate', 'win_rate', pct], ['Total P&L', 'total_pnl', signed, true],
    ['Average P&L', 'avg_pnl', signed, true], ['Best trade', 'best_trade', signed, true],
    ['Worst trade', 'worst_trade', signed, true], ['Average win', 'avg_win', signed, true],
    ['Average loss', 'avg_loss', signed, true], ['Gross profit', 'gross_profit', money],
    ['Gross loss', 'gross_loss', money], ['Total risked', 'total_risked', money],
    ['Avg win R', 'avg_win_rr', rMult, true], ['Avg loss R', 'avg_loss_rr', rMult, true],
    ['Reward : risk', 'reward_risk', ratio], ['Profit factor', 'profit_factor', ratio],
    ['Expectancy', 'expectancy', signed, true],
  ];

  function groupTable(columns) {
    return h('table', { class: 'stats-table' },
      h('thead', null, h('tr', null, h('th', { scope: 'col' }, ''), columns.map(([label]) => h('th', { scope: 'col', class: 'num' }, label)))),
      h('tbody', null, GROUP_ROWS.map(([label, key, fmt, toned]) => h('tr', null,
        h('th', { scope: 'row' }, label),
        columns.map(([, g]) => h('td', { class: `num ${toned ? tone(g?.[key]) : ''}` }, fmt(g?.[key])))))));
  }

  function kpi(label, value, cls, sub) {
    return h('div', { class: 'kpi' }, h('span', { class: 'k' }, label), h('span', { class: `v ${cls || ''}` }, value), sub ? h('span', { class: 'sub muted' }, sub) : null);
  }

  const loadStats = guarded('#stats-msg', async () => {
    const s = await api(`/api/stats${query({ ...rangeParams(state.statsRange), ...allParam() })}`);
    const o = s.overall || {};
    // Winners and losers go by the sign of the P&L; the rest are the trades
    // at zero, so the three add up to the trades. The breakeven count also
    // takes in trades marked breakeven whatever their P&L, so it stands apart.
    const zero = isNum(o.total_trades) && o.total_trades > 0 ? o.total_trades - (o.wins || 0) - (o.losses || 0) : null;
    fill($('#stats-overall'),
      kpi('Trades', plain(o.total_trades), '',
        [h('span', { class: 'counts' }, `${plain(o.wins)} won · ${plain(o.losses)} lost · ${plain(zero)} at zero`),
          h('span', { class: 'counts' }, `${plain(o.breakeven)} breakeven (P&L 0 or marked)`)]),
      kpi('Win rate', pct(o.win_rate)),
      kpi('Total P&L', signed(o.total_pnl), tone(o.total_pnl), `avg ${signed(o.avg_pnl)}`),
      kpi('Best / worst', `${signed(o.best_trade)} / ${signed(o.worst_trade)}`),
      kpi('Avg win / loss', `${signed(o.avg_win)} / ${signed(o.avg_loss)}`),
      kpi('Avg R win / loss', `${rMult(o.avg_win_rr)} / ${rMult(o.avg_loss_rr)}`),
      kpi('Risked', money(o.total_risked), '', `avg ${money(o.avg_risk)}`),
      kpi('Streaks', `${plain(o.max_win_streak)} W / ${plain(o.max_loss_streak)} L`, '', 'longest runs'));
    renderScopeNote('#stats-scope', false);
    fill($('#stats-models'), groupTable([['Continuation', s.continuation], ['Reversal', s.reversal]]));
    fill($('#stats-dirs'), groupTable([['Long', s.long], ['Short', s.short]]));
    const weekly = s.weekly || [];
    const monthly = s.monthly || [];
    pnlBars('chart-weekly', weekly.map((w) => w.week_start || w.week || '?'), weekly.map((w) => w.pnl ?? 0), 'Weekly P&L');
    pnlBars('chart-monthly', monthly.map((m) => m.month || '?'), monthly.map((m) => m.pnl ?? 0), 'Monthly P&L');
  });
  loaders.stats = loadStats;

  // ------------------------------------------------------------------ curves

  const loadCurves = guarded('#curves-msg', async () => {
    const [acc, eq] = await Promise.all([
      api(`/api/account${query(allParam())}`),
      api(`/api/model-equity${query({ ...rangeParams(state.curvesRange), ...allParam() })}`),
    ]);
    renderBalance(rangedAccount(acc, state.curvesRange, eq));
    renderScopeNote('#curves-scope', false);
    const pointSets = [['continuation', 'Continuation', css('--accent')], ['reversal', 'Reversal', css('--accent-2')]];
    drawChart('chart-models', {
      type: 'line',
      data: {
        datasets: pointSets.map(([key, label, color]) => ({
          label, borderColor: color, backgroundColor: color, pointRadius: 0, pointHitRadius: 6, tension: 0, borderWidth: 2,
          data: (eq[key] || []).map((p, i) => ({ x: i + 1, y: p.cumulative, date: p.date, time: p.time, pnl: p.pnl })),
        })),
      },
      options: {
        // Thousands of trades are drawn from a few hundred points that keep
        // every extreme of the curve.
        parsing: false,
        normalized: true,
        scales: { x: { type: 'linear', title: { display: true, text: 'Trade number' }, ticks: { precision: 0 } }, y: { ticks: { callback: (v) => moneyFmt.format(v) } } },
        plugins: {
          decimation: { enabled: true, algorithm: 'min-max' },
          tooltip: { callbacks: { label: (c) => `${c.dataset.label}: ${signed(c.raw.y)}${c.raw.date ? ` (${c.raw.date} ${c.raw.time || ''}, ${signed(c.raw.pnl)})` : ''}` } },
        },
      },
    });
  });
  loaders.curves = loadCurves;

  // The account's figures cut to the date range of the view. The server's
  // are all-time; within a range the balance starts where the day before the
  // range ended, and the drawdown is walked trade by trade over the range's
  // trades (the two model curves together, in the order the curves use:
  // date, then time with untimed trades last).
  function rangedAccount(acc, range, eq) {
    if (!range.from && !range.to) return { ...acc, ranged: false };
    const from = range.from || '0000-00-00';
    const to = range.to || '9999-99-99';
    let start = acc.starting_balance;
    const points = [];
    for (const p of acc.equity_curve || []) {
      if (p.date < from) start = p.balance;
      else if (p.date <= to) points.push(p);
    }
    const end = points.length ? points[points.length - 1].balance : start;
    const totalPnl = points.reduce((sum, p) => sum + p.pnl, 0);
    const peak = Math.max(start, ...points.map((p) => p.balance));
    const timeKey = (t) => (t ? t : '\uffff');
    const trades = [...(eq.continuation || []), ...(eq.reversal || [])]
      .map((p, i) => ({ ...p, i }))
      .sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : timeKey(a.time) < timeKey(b.time) ? -1 : timeKey(a.time) > timeKey(b.time) ? 1 : a.i - b.i));
    let level = start;
    let top = start;
    let drawdown = 0;
    for (const t of trades) {
      level += t.pnl;
      if (level > top) top = level;
      drawdown = Math.max(drawdown, top - level);
    }
    return {
      ...acc, ranged: true, starting_balance: start, current_balance: end, total_pnl: totalPnl,
      peak_balance: peak, max_drawdown: Math.round(drawdown * 100) / 100, equity_curve: points,
    };
  }

  // The peak and the deepest fall are marked on the day-end curve; the
  // drawdown figure itself is the server's, which also counts falls within a day.
  function renderBalance(acc) {
    const points = acc.equity_curve || [];
    const start = acc.starting_balance;
    const labels = [acc.ranged ? 'Range start' : 'Start', ...points.map((p) => p.date)];
    const values = [start, ...points.map((p) => p.balance)];
    let peakIdx = 0;
    let top = 0;
    let ddFrom = 0;
    let ddTo = 0;
    let worst = 0;
    values.forEach((v, i) => {
      if (v > values[peakIdx]) peakIdx = i;
      if (v > values[top]) top = i;
      if (values[top] - v > worst) { worst = values[top] - v; ddFrom = top; ddTo = i; }
    });
    $('#balance-title').textContent = `Balance · ${acc.account_name || ''}${acc.ranged ? ' · in the date range' : ''}`;
    // The combined starting balance is the sum over every account, those
    // without a single trade included; the card says so.
    const empty = state.accounts.filter((a) => !a.trade_count).length;
    const combined = acc.all_accounts && !acc.ranged
      ? `sum of all ${state.accounts.length} account${state.accounts.length === 1 ? '' : 's'}${empty ? `, ${empty} without trades included` : ''}`
      : null;
    const r = acc.ranged;
    fill($('#curves-kpis'),
      kpi(r ? 'Balance at range start' : 'Starting balance', money(acc.starting_balance), '', combined),
      kpi(r ? 'Balance at range end' : 'Current balance', money(acc.current_balance), tone(acc.current_balance - acc.starting_balance)),
      kpi(r ? 'P&L in range' : 'Total P&L', signed(acc.total_pnl), tone(acc.total_pnl)),
      kpi(r ? 'Peak in range' : 'Peak balance', money(acc.peak_balance)),
      kpi(r ? 'Max drawdown in range' : 'Max drawdown', money(acc.max_drawdown), acc.max_drawdown > 0 ? 'neg' : ''));
    const markers = values.map(() => null);
    const ddLine = values.map(() => null);
    if (values.length > 1) markers[peakIdx] = values[peakIdx];
    if (worst > 0) { ddLine[ddFrom] = values[ddFrom]; ddLine[ddTo] = values[ddTo]; }
    drawChart('chart-balance', {
      type: 'line',
      data: {
        labels,
        datasets: [
          { label: 'Balance', data: values, borderColor: css('--accent'), backgroundColor: css('--accent-soft'), fill: true, pointRadius: values.length > 60 ? 0 : 2, tension: 0, borderWidth: 2 },
          { label: 'Peak', data: markers, showLine: false, pointRadius: 6, pointStyle: 'triangle', borderColor: css('--pos'), backgroundColor: css('--pos') },
          { label: 'Max drawdown', data: ddLine, spanGaps: true, borderColor: css('--neg'), backgroundColor: css('--neg'), borderDash: [6, 4], pointRadius: 5, borderWidth: 2 },
        ],
      },
      options: {
        scales: { y: { ticks: { callback: (v) => moneyFmt.format(v) } } },
        plugins: { tooltip: { callbacks: { label: (c) => `${c.dataset.label}: ${money(c.parsed.y)}` } } },
      },
    });
  }

  // ---------------------------------------------------------------- calendar

  const MONTHS = Array.from({ length: 12 }, (_, i) => new Date(2000, i, 1).toLocaleString(LOCALE, { month: 'long' }));
  const WEEKDAYS = Array.from({ length: 7 }, (_, i) => new Date(2000, 0, 2 + i).toLocaleString(LOCALE, { weekday: 'short' }));

  function heat(v, max) {
    if (!isNum(v) || v === 0 || !max) return null;
    const a = 0.14 + 0.44 * Math.min(1, Math.abs(v) / max);
    return `--heat:${a.toFixed(2)}`;
  }

  const loadCalendar = guarded('#cal-msg', async () => {
    const c = state.cal;
    renderScopeNote('#cal-scope', true);
    // The day panel belongs to the month on show.
    const shown = `${c.mode} ${c.year} ${c.month}`;
    if (calShown !== shown) $('#cal-day').hidden = true;
    calShown = shown;
    $('#cal-mode-month').setAttribute('aria-pressed', String(c.mode === 'month'));
    $('#cal-mode-year').setAttribute('aria-pressed', String(c.mode === 'year'));
    $('#cal-title').textContent = c.mode === 'month' ? `${MONTHS[c.month - 1]} ${c.year}` : String(c.year);
    const rows = await api(`/api/calendar${query(c.mode === 'month' ? { year: c.year, month: c.month } : { year: c.year })}`);
    const byDate = new Map(rows.map((r) => [r.date, r]));
    if (c.mode === 'month') renderMonth(byDate);
    else renderYear(byDate);
    await deskMarkCalendar();
  });
  loaders.calendar = loadCalendar;

  let calShown = '';

  // A day whose loss reached the active account's daily loss limit (a limit
  // of 0 or less means none).
  function overLimit(r) {
    const a = activeAccount();
    const limit = a ? Number(a.daily_loss_limit) : 0;
    return Boolean(r) && limit > 0 && isNum(r.daily_pnl) && -r.daily_pnl >= limit;
  }

  function summary(rows) {
    const total = rows.reduce((s, r) => s + (r.daily_pnl || 0), 0);
    const trades = rows.reduce((s, r) => s + (r.trade_count || 0), 0);
    const green = rows.filter((r) => r.daily_pnl > 0).length;
    const red = rows.filter((r) => r.daily_pnl < 0).length;
    const limitDays = rows.filter(overLimit).length;
    fill($('#cal-summary'),
      kpi('P&L', signed(total), tone(total)), kpi('Trades', plain(trades)),
      kpi('Trading days', plain(rows.length)), kpi('Green / red days', `${green} / ${red}`, '', limitDays ? `${limitDays} at the daily loss limit` : null));
  }

  function renderMonth(byDate) {
    const { year, month } = state.cal;
    const first = new Date(year, month - 1, 1);
    const start = new Date(year, month - 1, 1 - first.getDay());
    const inMonth = [...byDate.values()].filter((r) => r.date.startsWith(`${year}-${pad2(month)}`));
    summary(inMonth);
    const max = Math.max(0, ...inMonth.map((r) => Math.abs(r.daily_pnl || 0)));
    const grid = h('div', { class: 'month-grid', role: 'grid', 'aria-label': `${MONTHS[month - 1]} ${year}` },
      h('div', { class: 'wk-head', role: 'row' }, WEEKDAYS.map((d) => h('div', { role: 'columnheader' }, d)), h('div', { role: 'columnheader' }, 'Week')));
    for (let w = 0; w < 6; w++) {
      const row = h('div', { class: 'wk', role: 'row' });
      let weekPnl = 0;
      let weekTrades = 0;
      for (let d = 0; d < 7; d++) {
        const day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + w * 7 + d);
        const iso = isoDate(day);
        const r = byDate.get(iso);
        if (r) { weekPnl += r.daily_pnl || 0; weekTrades += r.trade_count || 0; }
        row.append(dayCell(day, iso, r, max, day.getMonth() !== month - 1));
      }
      row.append(h('div', { class: `week-total ${tone(weekTrades ? weekPnl : null)}`, role: 'gridcell' },
        weekTrades ? [h('strong', null, signed(weekPnl)), h('span', { class: 'muted small' }, `${weekTrades} trade${weekTrades === 1 ? '' : 's'}`)] : ''));
      grid.append(row);
    }
    fill($('#cal-body'), grid);
  }

  function dayCell(day, iso, r, max, other) {
    const over = overLimit(r);
    const cls = ['day', other ? 'other' : '', r ? tone(r.daily_pnl) : '', iso === today() ? 'today' : '', over ? 'over-limit' : ''].join(' ');
    const label = r ? `${iso}: ${signed(r.daily_pnl)}, ${r.trade_count} trades${over ? ', daily loss limit reached' : ''}` : iso;
    return h('button', { type: 'button', class: cls, role: 'gridcell', style: r ? heat(r.daily_pnl, max) : null, 'aria-label': label, dataset: { date: iso }, onclick: () => showDay(iso) },
      h('span', { class: 'dnum' }, String(day.getDate()), over ? h('span', { class: 'limit-mark', title: 'Daily loss limit reached' }, 'Loss limit') : null),
      r ? h('span', { class: 'dpnl' }, signed(r.daily_pnl)) : null,
      r ? h('span', { class: 'dcount' }, `${r.trade_count} trade${r.trade_count === 1 ? '' : 's'} · ${r.wins}W ${r.losses}L`) : null);
  }

  function renderYear(byDate) {
    const { year } = state.cal;
    const rows = [...byDate.values()];
    summary(rows);
    const max = Math.max(0, ...rows.map((r) => Math.abs(r.daily_pnl || 0)));
    const wrap = h('div', { class: 'year-grid' });
    for (let m = 0; m < 12; m++) {
      const first = new Date(year, m, 1);
      const days = new Date(year, m + 1, 0).getDate();
      const monthRows = rows.filter((r) => r.date.startsWith(`${year}-${pad2(m + 1)}`));
      const total = monthRows.reduce((s, r) => s + (r.daily_pnl || 0), 0);
      const cells = [];
      for (let i = 0; i < first.getDay(); i++) cells.push(h('span', { class: 'mday blank' }));
      for (let d = 1; d <= days; d++) {
        const iso = `${year}-${pad2(m + 1)}-${pad2(d)}`;
        const r = byDate.get(iso);
        const over = overLimit(r);
        const note = over ? ', daily loss limit reached' : '';
        cells.push(h('button', { type: 'button', class: `mday ${r ? tone(r.daily_pnl) : ''}${over ? ' over-limit' : ''}`, style: r ? heat(r.daily_pnl, max) : null, title: r ? `${iso}: ${signed(r.daily_pnl)} (${r.trade_count})${note}` : iso, 'aria-label': r ? `${iso}: ${signed(r.daily_pnl)}, ${r.trade_count} trades${note}` : iso, dataset: { date: iso }, onclick: () => showDay(iso) }, String(d)));
      }
      wrap.append(h('div', { class: 'mini-month card' },
        h('button', { type: 'button', class: 'mini-title ghost', onclick: () => { state.cal.mode = 'month'; state.cal.month = m + 1; loadCalendar(); } },
          h('span', null, MONTHS[m]), monthRows.length ? h('span', { class: tone(total) }, signed(total)) : null),
        h('div', { class: 'mini-days' }, WEEKDAYS.map((d) => h('span', { class: 'mday head' }, d.slice(0, 2))), cells)));
    }
    fill($('#cal-body'), wrap);
  }

  async function showDay(iso) {
    const box = $('#cal-day');
    box.hidden = false;
    const d = parseIso(iso);
    $('#cal-day-title').textContent = d ? d.toLocaleDateString(LOCALE, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }) : iso;
    const list = $('#cal-day-list');
    try {
      const trades = await api(`/api/trades${query({ from: iso, to: iso })}`);
      renderMiniList(list, trades, 'No trades on this day.');
      box.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    } catch (err) {
      fill(list, h('div', { class: 'msg error' }, err.message));
    }
    await deskShowDayEntry(iso);
  }

  function setupCalendar() {
    const c = state.cal;
    const shift = (delta) => {
      if (c.mode === 'year') c.year += delta;
      else {
        c.month += delta;
        if (c.month < 1) { c.month = 12; c.year--; }
        if (c.month > 12) { c.month = 1; c.year++; }
      }
      loadCalendar();
    };
    $('#cal-prev').addEventListener('click', () => shift(-1));
    $('#cal-next').addEventListener('click', () => shift(1));
    $('#cal-today').addEventListener('click', () => { const d = new Date(); c.year = d.getFullYear(); c.month = d.getMonth() + 1; loadCalendar(); });
    $('#cal-mode-month').addEventListener('click', () => { c.mode = 'month'; loadCalendar(); });
    $('#cal-mode-year').addEventListener('click', () => { c.mode = 'year'; loadCalendar(); });
  }

  // ------------------------------------------------------------------- score

  const AXES = [
    ['win_rate', 'Win rate', 0.25, 'full marks at a 70% win rate'],
    ['risk_reward', 'Risk : reward', 0.25, 'average win three times the average loss'],
    ['consistency', 'Consistency', 0.2, 'steady results from trade to trade'],
    ['profitability', 'Profitability', 0.2, 'a profit factor of 3'],
    ['recovery', 'Recovery', 0.1, 'best trade three times the worst'],
  ];

  const loadScore = guarded('#score-msg', async () => {
    renderScopeNote('#score-scope', true);
    const s = await api('/api/kovra-score');
    const axes = s.axes || {};
    const big = $('#score-value');
    big.textContent = isNum(s.score) ? s.score.toFixed(1) : '–';
    big.className = `score-big ${s.score >= 70 ? 'pos' : s.score >= 40 ? 'mid' : 'neg'}`;
    $('#score-caption').textContent = `out of 100 · over ${plain(s.total_trades)} trade${s.total_trades === 1 ? '' : 's'}`;
    fill($('#score-axes'),
      h('thead', null, h('tr', null, h('th', { scope: 'col' }, 'Axis'), h('th', { scope: 'col', class: 'num' }, 'Score'), h('th', { scope: 'col', class: 'num' }, 'Weight'))),
      h('tbody', null, AXES.map(([key, label, weight, hint]) => h('tr', null,
        h('th', { scope: 'row' }, label, h('span', { class: 'hint' }, hint)),
        h('td', { class: 'num' }, isNum(axes[key]) ? axes[key].toFixed(1) : '—'),
        h('td', { class: 'num muted' }, `${Math.round(weight * 100)}%`)))));
    const accent = css('--accent');
    drawChart('chart-score', {
      type: 'radar',
      data: { labels: AXES.map((a) => a[1]), datasets: [{ label: 'Kovra Score', data: AXES.map(([k]) => axes[k] ?? 0), borderColor: accent, backgroundColor: css('--accent-soft'), pointBackgroundColor: accent }] },
      // The scale is drawn over the data, its labels on a backdrop of the card,
      // so the line never runs through a number.
      options: { scales: { r: { z: 1, min: 0, max: 100, ticks: { stepSize: 20, showLabelBackdrop: true, backdropColor: css('--surface'), backdropPadding: 2 }, grid: { color: css('--grid') }, angleLines: { color: css('--grid') } } }, plugins: { legend: { display: false } } },
    });
  });
  loaders.score = loadScore;

  // ---------------------------------------------------------- accounts view

  const loadAccountsView = guarded('#accounts-msg', async () => {
    await loadAccounts();
    await deskLoadRules();
    renderAccountList();
  });
  loaders.accounts = loadAccountsView;

  function accountBody(a) {
    const msg = $('#accounts-msg');
    const isActive = a.id === state.activeId;
    return [
      h('span', { class: 'handle', 'aria-hidden': 'true', title: 'Drag to reorder' }, '⋮⋮'),
      h('div', { class: 'acc-main' },
        h('div', { class: 'acc-name' }, h('strong', null, a.name), isActive ? h('span', { class: 'badge active' }, 'Active') : null),
        h('div', { class: 'acc-figures muted small' },
          `Start ${money(a.starting_balance)} · Daily limit ${a.daily_loss_limit > 0 ? money(a.daily_loss_limit) : 'none'} · ${plain(a.trade_count)} trade${a.trade_count === 1 ? '' : 's'} · `,
          h('span', { class: tone(a.total_pnl) }, signed(a.total_pnl))),
        deskRulesLine(a)),
      h('div', { class: 'acc-actions' },
        h('button', { type: 'button', class: 'ghost small', 'aria-label': `Move ${a.name} up`, onclick: () => moveAccount(a.id, -1) }, '↑'),
        h('button', { type: 'button', class: 'ghost small', 'aria-label': `Move ${a.name} down`, onclick: () => moveAccount(a.id, 1) }, '↓'),
        isActive ? null : h('button', { type: 'button', class: 'small', onclick: () => activate(a.id).catch((e) => reportError(msg, e)) }, 'Switch to'),
        h('button', { type: 'button', class: 'ghost small', onclick: (e) => editAccount(e.currentTarget.closest('li'), a) }, 'Edit'),
        h('button', { type: 'button', class: 'ghost small', onclick: (e) => deskEditRules(e.currentTarget.closest('li'), a) }, 'Rules'),
        h('button', { type: 'button', class: 'ghost small danger-text', onclick: () => deleteAccount(a) }, 'Delete')),
    ];
  }

  function renderAccountList() {
    const list = clear($('#account-list'));
    for (const a of state.accounts) {
      list.append(h('li', { class: `card account ${a.id === state.activeId ? 'is-active' : ''}`, draggable: true, dataset: { id: a.id } }, accountBody(a)));
    }
  }

  function editAccount(li, a) {
    const msg = h('div', { class: 'msg', role: 'alert' });
    const form = h('form', { class: 'form-grid inline', autocomplete: 'off' },
      h('label', null, 'Name ', h('input', { name: 'name', value: a.name, required: true, maxlength: '80' })),
      h('label', null, 'Starting balance ', h('input', { name: 'starting_balance', type: 'number', step: 'any', min: '0', value: a.starting_balance })),
      h('label', null, 'Daily loss limit ', h('input', { name: 'daily_loss_limit', type: 'number', step: 'any', min: '0', value: a.daily_loss_limit })),
      msg,
      h('div', { class: 'actions' },
        h('button', { type: 'button', class: 'ghost', onclick: () => renderAccountList() }, 'Cancel'),
        h('button', { type: 'submit' }, 'Save')));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      try {
        await api(`/api/accounts/${encodeURIComponent(a.id)}`, { method: 'PUT', json: {
          name: form.name.value, starting_balance: form.starting_balance.value, daily_loss_limit: form.daily_loss_limit.value,
        } });
        await loadAccountsView();
        toast('Account saved');
      } catch (err) { reportError(msg, err); }
    });
    li.draggable = false;
    fill(li, form);
    form.name.focus();
  }

  async function deleteAccount(a) {
    const msg = $('#accounts-msg');
    const n = a.trade_count || 0;
    const ok = await confirmAction(`Delete account “${a.name}”?`,
      `This deletes the account together with its ${n} trade${n === 1 ? '' : 's'} and all of their screenshots. This cannot be undone (backups in data/backups keep earlier states).`,
      n ? `Delete account and ${n} trade${n === 1 ? '' : 's'}` : 'Delete account');
    if (!ok) return;
    try {
      await api(`/api/accounts/${encodeURIComponent(a.id)}`, { method: 'DELETE' });
      await Promise.all([loadTags(), loadAccountsView()]);
      toast('Account deleted');
    } catch (err) { reportError(msg, err); }
  }

  async function saveOrder(ids) {
    const msg = $('#accounts-msg');
    try {
      await api('/api/accounts/reorder', { method: 'POST', json: { ids } });
      await loadAccountsView();
    } catch (err) {
      reportError(msg, err);
      await loadAccountsView();
    }
  }

  function moveAccount(id, delta) {
    const ids = state.accounts.map((a) => a.id);
    const i = ids.indexOf(id);
    const j = i + delta;
    if (i < 0 || j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j], ids[i]];
    saveOrder(ids).then(() => {
      const btn = $(`#account-list li[data-id="${CSS.escape(id)}"] [aria-label$="${delta < 0 ? 'up' : 'down'}"]`);
      if (btn) btn.focus();
    });
  }

  function setupAccounts() {
    const list = $('#account-list');
    let dragged = null;
    list.addEventListener('dragstart', (e) => {
      dragged = e.target.closest('li');
      if (!dragged) return;
      dragged.classList.add('dragging');
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', dragged.dataset.id);
    });
    list.addEventListener('dragover', (e) => {
      if (!dragged) return;
      e.preventDefault();
      const over = e.target.closest('li');
      if (!over || over === dragged) return;
      const r = over.getBoundingClientRect();
      list.insertBefore(dragged, e.clientY > r.top + r.height / 2 ? over.nextSibling : over);
    });
    list.addEventListener('drop', (e) => e.preventDefault());
    list.addEventListener('dragend', () => {
      if (!dragged) return;
      dragged.classList.remove('dragging');
      dragged = null;
      const ids = $$('li', list).map((li) => li.dataset.id);
      if (ids.join() !== state.accounts.map((a) => a.id).join()) saveOrder(ids);
    });

    const form = $('#account-create');
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const msg = $('#accounts-msg');
      showMsg(msg, '');
      try {
        await api('/api/accounts', { method: 'POST', json: {
          name: form.name.value, starting_balance: form.starting_balance.value || 0, daily_loss_limit: form.daily_loss_limit.value || 0,
        } });
        form.name.value = '';
        await loadAccountsView();
        toast('Account created');
      } catch (err) { reportError(msg, err); }
    });
  }

  // --------------------------------------------------------------- data view

  const sizeText = (bytes) => (bytes >= 1048576 ? `${numFmt.format(Math.round(bytes / 104857.6) / 10)} MB` : `${numFmt.format(Math.ceil(bytes / 1024))} KB`);

  // The export is left to the browser's own download (or the window's, which
  // asks where to save it): it streams to disk however large the journal is,
  // where fetching it into the page first would hold every screenshot of the
  // journal in the page's memory at once.
  function downloadExport() {
    showMsg($('#export-msg'), 'Export started: kovra_export.kovra is being saved by your browser (in the window, you choose where).', 'ok');
  }

  function setupData() {
    $('#export-link').addEventListener('click', downloadExport);
    const form = $('#import-form');
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const msg = $('#import-msg');
      const result = $('#import-result');
      showMsg(msg, '');
      result.hidden = true;
      const file = $('#import-file').files[0];
      if (!file) { showMsg(msg, 'Choose a .kovra file first.'); return; }
      const fd = new FormData();
      fd.append('file', file, file.name);
      const button = $('#import-button');
      button.disabled = true;
      try {
        const r = await sendWithProgress('/api/import', { form: fd, host: $('#import-progress'), busyText: 'Importing…' });
        showMsg(msg, `Import of ${file.name} finished.`, 'ok');
        const item = (label, key) => [h('dt', null, label), h('dd', { dataset: { key } }, plain(r[key]))];
        fill(result,
          item('Trades imported', 'imported'), item('Trades skipped (already present)', 'skipped'),
          item('Trades rejected', 'rejected'), item('Accounts imported', 'accounts_imported'),
          item('Accounts skipped (already present)', 'accounts_skipped'));
        result.hidden = false;
        await Promise.all([loadAccounts(), loadTags()]);
      } catch (err) {
        reportError(msg, err);
      } finally {
        button.disabled = false;
      }
    });
  }


  // ------------------------------------------------------ platform import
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
    fill($('#pimport-summary'), `Format: ${p.format}. ${trades.length} trades, ${trades.length - dups} new, ${dups} already in the journal.`);
    const body = clear($('#pimport-trades tbody'));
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
        h('td', null, t.duplicate ? 'Already in the journal' : 'New')));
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
    $('#pimport-button').disabled = trades.length === dups;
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

  function setupPlatformImport() {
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
          item('Open positions (not imported)', 'open_positions'), item('Skipped (unknown instrument)', 'skipped'));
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

  loaders.data = async () => { pimportAccounts(); };
  // ----------------------------------------------------- /platform import
  // ------------------------------------------------- backups: list, check, restore

  const bytesText = (n) => {
    if (!isNum(n)) return '—';
    const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
    let i = 0;
    let v = n;
    while (v >= 1000 && i < units.length - 1) { v /= 1000; i += 1; }
    return i === 0 ? `${v} bytes` : `${v.toFixed(v < 10 ? 1 : 0)} ${units[i]}`;
  };

  // "2026-03-02T09:31:05.123456" (the document's own time) as a local date-time.
  const backupTime = (b) => (b.exported_at ? b.exported_at.replace('T', ' ').replace(/\.\d+$/, '') : b.modified);

  const backups = { journalEmpty: true };

  async function loadBackups() {
    const data = await api('/api/backups');
    backups.journalEmpty = data.journal_empty;
    $('#backups-disk').textContent =
      `Backups take ${bytesText(data.total_bytes)}; ${bytesText(data.free_bytes)} are free on this disk.`;
    const space = $('#backups-space');
    if (data.low_space) {
      showMsg(space, `The disk is nearly full: the next backup (about ${bytesText(data.next_backup_bytes)}) would leave less than 1 GB free. Backups still run, but free some space soon.`, 'warn');
    } else {
      showMsg(space, '');
    }
    showMsg($('#backups-mode'), !data.journal_empty
      ? 'This journal is not empty: a restore merges the file into it. Records already present are kept as they are, only new ones are added, and the active account stays.'
      : 'This journal is empty (no trades yet): a restore brings back the file exactly, its accounts in place of the empty ones and its active account active again.', 'info');
    const body = $('#backups-list');
    if (!data.backups.length) {
      fill(body, h('tr', null, h('td', { colspan: 7, class: 'empty' }, 'No backups yet: the first one is written after the first change.')));
      return;
    }
    fill(body, data.backups.map((b) => h('tr', { dataset: { name: b.name } },
      h('td', null, backupTime(b)),
      h('td', null, h('code', null, b.name)),
      h('td', { class: 'num' }, bytesText(b.size)),
      h('td', { class: 'num' }, plain(b.trades)),
      h('td', { class: 'num' }, plain(b.accounts)),
      h('td', { class: b.complete ? '' : 'incomplete' }, b.complete ? 'Complete' : 'Incomplete'),
      h('td', null, h('div', { class: 'row-actions' },
        h('button', { type: 'button', class: 'ghost small', dataset: { act: 'verify' }, onclick: () => verifyBackup(b.name) }, 'Check'),
        h('button', { type: 'button', class: 'small', dataset: { act: 'restore' }, disabled: !b.complete, onclick: () => restoreBackup(b.name) }, 'Restore'))))));
  }

  function backupsBusy(busy) {
    for (const b of $$('#backups-card button')) b.disabled = busy;
  }

  async function verifyBackup(name) {
    const msg = $('#backups-msg');
    const list = $('#backups-problems');
    list.hidden = true;
    showMsg(msg, `Checking ${name}…`, 'info');
    backupsBusy(true);
    try {
      const r = await api(`/api/backups/${encodeURIComponent(name)}/verify`, { method: 'POST' });
      const missing = r.images_without_data
        ? ` ${r.images_without_data} screenshot(s) were already missing from the journal when it was backed up.` : '';
      if (r.ok) {
        showMsg(msg, `${name} is intact: ${plain(r.trades)} trades, ${plain(r.accounts)} accounts and ${plain(r.images)} screenshots read whole.${missing}`, 'ok');
      } else {
        showMsg(msg, `${name} has problems:`, 'error');
        fill(list, r.problems.map((p) => h('li', null, p)));
        list.hidden = false;
      }
    } catch (err) {
      reportError(msg, err);
    } finally {
      backupsBusy(false);
      await loadBackups().catch(() => {});
    }
  }

  function restoreWarning(what) {
    return !backups.journalEmpty
      ? [`Merge ${what} into this journal?`, 'This journal is not empty, so the file is merged by identifier: accounts and trades already here are kept exactly as they are and only new ones are added. The active account does not change.', 'Merge']
      : [`Restore ${what}?`, 'This journal is empty (no trades yet). Its empty accounts are replaced by the accounts of the file, with all their trades and screenshots, and the file\'s active account becomes active again.', 'Restore'];
  }

  async function runRestore(what, request) {
    await loadBackups().catch(() => {});
    const [title, text, ok] = restoreWarning(what);
    if (!(await confirmAction(title, text, ok))) return;
    const msg = $('#backups-msg');
    $('#backups-problems').hidden = true;
    showMsg(msg, `Restoring ${what}…`, 'info');
    backupsBusy(true);
    try {
      const r = await request();
      await Promise.all([loadAccounts(), loadTags()]);
      const active = accountName(r.active_account_id);
      showMsg(msg, r.replaced
        ? `Restored ${what}: ${plain(r.imported)} trades in ${plain(r.accounts_imported)} accounts; the active account is ${active}.`
        : `Merged ${what}: ${plain(r.imported)} trades and ${plain(r.accounts_imported)} accounts added, ${plain(r.skipped)} trades already present, ${plain(r.rejected)} rejected.`, 'ok');
    } catch (err) {
      reportError(msg, err);
    } finally {
      backupsBusy(false);
      await loadBackups().catch(() => {});
    }
  }

  function restoreBackup(name) {
    return runRestore(name, () => api(`/api/backups/${encodeURIComponent(name)}/restore`, { method: 'POST' }));
  }

  function setupBackups() {
    $('#restore-form').addEventListener('submit', (e) => {
      e.preventDefault();
      const file = $('#restore-file').files[0];
      if (!file) { showMsg($('#backups-msg'), 'Choose a .kovra file first.'); return; }
      runRestore(file.name, () => {
        const fd = new FormData();
        fd.append('file', file, file.name);
        return api('/api/restore', { method: 'POST', form: fd });
      });
    });
    // Other parts of the Data view may have their own loader: both run.
    const before = loaders.data;
    loaders.data = () => Promise.all([before ? before() : null, guarded('#backups-msg', loadBackups)()]);
  }

  // ------------------------------------------------- end of backups

  // ------------------------------------------------- desk and trading day
  // The account's state against its prop-firm rules in the Log view's
  // session bar, the rules in Accounts, and the trading day's journal entry
  // (plan, review, mood, discipline, tags) beside the day's trades in the
  // calendar and one click away in the Log view. Entry texts reach the page
  // only as form values and text nodes.

  const desk = { rules: new Map() };
  const DESK_LEVELS = ['ok', 'near', 'over'];
  const deskWorse = (a, b) => (DESK_LEVELS.indexOf(b) > DESK_LEVELS.indexOf(a) ? b : a);
  // A limit at 75% of its allowance warns; a broken one is over.
  const deskLevel = (r) => (!r ? 'ok' : !r.holds ? 'over' : isNum(r.used) && r.used >= 0.75 ? 'near' : 'ok');
  const RULE_NAMES = { max_drawdown: 'Max drawdown', daily_loss_limit: 'Daily loss limit', consistency: 'Consistency' };
  const KIND_NAMES = { personal: 'Personal', evaluation: 'Evaluation', funded: 'Funded' };
  const MODE_NAMES = { static: 'Static', end_of_day: 'End-of-day trailing', trade_close: 'Trailing on each closed trade' };
  const deskPct = (v) => (isNum(v) ? `${(v * 100).toFixed(1)}%` : '—');
  const accountParam = () => ({ account_id: state.activeId });

  // Grows the session bar that renderSession drew: today's plan for every
  // account, and the desk for accounts with rules.
  async function deskOnSession(bar) {
    const [d, day] = await Promise.all([
      api(`/api/desk${query(accountParam())}`),
      api(`/api/days/${today()}${query(accountParam())}`),
    ]);
    for (const old of $$('.desk, .day-link', bar)) old.remove();
    const firstLine = (day.plan || '').split('\n').find((l) => l.trim()) || '';
    bar.append(h('div', { class: 'day-link' },
      h('button', { type: 'button', class: 'ghost small', id: 'todays-plan', onclick: () => openDayDialog(today()) }, day.exists ? "Today's plan" : "Write today's plan"),
      firstLine ? h('span', { class: 'plan-peek muted small', title: day.plan }, firstLine) : null));
    if (!d.has_rules) return;

    const r = d.rules || {};
    const notes = [];
    let level = DESK_LEVELS.find((l) => bar.classList.contains(l)) || 'ok';
    const stat = (key, label, value, rule, sub) => {
      const lv = deskLevel(rule);
      level = deskWorse(level, lv);
      return h('div', { class: `stat desk-stat ${lv}`, dataset: { desk: key } },
        h('span', { class: 'k' }, label), h('span', { class: 'v' }, value), sub ? h('span', { class: 'sub muted small' }, sub) : null);
    };
    const stats = [];
    if (r.max_drawdown) {
      stats.push(stat('floor', 'To the floor', money(d.distance_to_floor), r.max_drawdown,
        `floor ${money(d.floor)}${d.drawdown_locked ? ' · locked' : ''}`));
      if (!r.max_drawdown.holds) notes.push('The maximum drawdown was broken: the floor was reached.');
      else if (deskLevel(r.max_drawdown) === 'near') notes.push(`Near the drawdown floor: only ${money(d.distance_to_floor)} left.`);
    }
    const allowedRule = r.max_drawdown || r.daily_loss_limit
      ? { holds: (!r.max_drawdown || r.max_drawdown.holds) && (!r.daily_loss_limit || r.daily_loss_limit.holds), used: Math.max(r.max_drawdown?.used ?? 0, r.daily_loss_limit?.used ?? 0) }
      : null;
    stats.push(stat('loss-allowed', 'Loss allowed today', isNum(d.loss_allowed_today) ? money(d.loss_allowed_today) : 'no limit', allowedRule));
    if (r.profit_target) {
      stats.push(stat('target', 'Target', `${signed(d.total_pnl)} / ${money(d.profit_target)}`, null,
        r.profit_target.holds ? 'reached' : `${money(d.target_remaining)} to go`));
    }
    if (r.consistency) {
      stats.push(stat('consistency', 'Best day', deskPct(d.best_day_share), r.consistency, `limit ${d.consistency_pct}% of profit`));
      if (!r.consistency.holds) notes.push(`Consistency: the best day is ${deskPct(d.best_day_share)} of the profit; the total must reach ${money(d.consistency_profit_needed)}.`);
      else if (deskLevel(r.consistency) === 'near') notes.push(`Consistency: the best day is ${deskPct(d.best_day_share)} of the profit, near the ${d.consistency_pct}% limit.`);
    }
    if (d.min_trading_days) stats.push(stat('days', 'Trading days', `${d.trading_days} / ${d.min_trading_days}`, null));
    else stats.push(stat('days', 'Trading days', String(d.trading_days), null));
    if (r.daily_loss_limit && !r.daily_loss_limit.holds) notes.push('The daily loss limit was reached today.');

    bar.className = `session-bar ${level}`;
    bar.append(h('div', { class: 'desk' },
      h('div', { class: 'desk-head' }, h('span', { class: 'badge' }, KIND_NAMES[d.kind] || d.kind), h('span', { class: 'muted small' }, `Balance ${money(d.balance)}`)),
      h('div', { class: 'desk-stats' }, stats),
      notes.length ? h('ul', { class: 'desk-notes', role: 'status' }, notes.map((n) => h('li', null, n))) : null));
  }

  // --- the day's entry: an editor used in the calendar and in the dialog
  function dayEditor(iso, entry, onSaved) {
    const msg = h('div', { class: 'msg', role: 'alert' });
    const score = (name, value) => {
      const sel = h('select', { name }, h('option', { value: '' }, '—'), [1, 2, 3, 4, 5].map((n) => h('option', { value: String(n) }, String(n))));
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

  async function openDayDialog(iso) {
    const dlg = dayDialog();
    const entry = await api(`/api/days/${encodeURIComponent(iso)}${query(accountParam())}`);
    $('#day-dialog-title').textContent = `${iso === today() ? "Today's plan" : 'Trading day'} · ${iso}`;
    fill($('#day-dialog-body'), dayEditor(iso, entry, async () => {
      dlg.close();
      if (state.view === 'log') await loadSession();
    }));
    if (!dlg.open) dlg.showModal();
    $('#day-dialog-body textarea[name=plan]').focus();
  }

  // Beside the trades of the day shown under the calendar.
  async function deskShowDayEntry(iso) {
    const box = $('#cal-day');
    let host = $('#cal-day-entry');
    if (!host) {
      host = h('div', { id: 'cal-day-entry', class: 'day-entry' });
      box.append(host);
      box.classList.add('with-entry');
    }
    try {
      const entry = await api(`/api/days/${encodeURIComponent(iso)}${query(accountParam())}`);
      fill(host, h('h3', null, 'Journal'), dayEditor(iso, entry, () => deskMarkCalendar()));
    } catch (err) {
      fill(host, h('div', { class: 'msg error' }, err.message));
    }
  }

  // Marks the calendar's days: a rule broken (the daily loss limit included)
  // and a journal entry.
  async function deskMarkCalendar() {
    const c = state.cal;
    let from = `${c.year}-01-01`;
    let to = `${c.year}-12-31`;
    if (c.mode === 'month') {
      const first = new Date(c.year, c.month - 1, 1);
      from = isoDate(new Date(c.year, c.month - 1, 1 - first.getDay()));
      to = isoDate(new Date(c.year, c.month - 1, 1 - first.getDay() + 41));
    }
    const [d, days] = await Promise.all([api('/api/desk'), api(`/api/days${query({ from, to })}`)]);
    const broken = new Map((d.broken_days || []).map((b) => [b.date, b.rules]));
    const entries = new Set(days.map((x) => x.date));
    for (const cell of $$('#cal-body [data-date]')) {
      const iso = cell.dataset.date;
      const rules = broken.get(iso);
      const has = entries.has(iso);
      cell.classList.toggle('rule-broken', Boolean(rules));
      cell.classList.toggle('has-entry', has);
      for (const old of $$('.dmarks', cell)) old.remove();
      if (!cell.dataset.label) cell.dataset.label = cell.getAttribute('aria-label') || iso;
      const parts = [cell.dataset.label];
      if (rules) parts.push(`rule broken: ${rules.map((x) => RULE_NAMES[x] || x).join(', ')}`);
      if (has) parts.push('journal entry');
      cell.setAttribute('aria-label', parts.join(' · '));
      if (!rules && !has) continue;
      cell.append(h('span', { class: 'dmarks', 'aria-hidden': 'true' },
        rules ? h('span', { class: 'dmark broken', title: rules.map((x) => RULE_NAMES[x] || x).join(', ') }, '!') : null,
        has ? h('span', { class: 'dmark entry', title: 'Journal entry' }, '✎') : null));
    }
  }

  // --- rules in the Accounts view
  async function deskLoadRules() {
    const all = await Promise.all(state.accounts.map((a) => api(`/api/accounts/${encodeURIComponent(a.id)}/rules`)));
    desk.rules = new Map(all.map((r) => [r.account_id, r]));
  }

  function deskRulesLine(a) {
    const r = desk.rules.get(a.id);
    if (!r || !r.has_rules) return null;
    const parts = [KIND_NAMES[r.kind] || r.kind];
    if (r.max_drawdown > 0) parts.push(`drawdown ${money(r.max_drawdown)} ${(MODE_NAMES[r.drawdown_mode] || r.drawdown_mode).toLowerCase()}${r.drawdown_lock > 0 && r.drawdown_mode !== 'static' ? ` (locks at ${money(r.drawdown_lock)})` : ''}`);
    if (r.profit_target > 0) parts.push(`target ${money(r.profit_target)}`);
    if (r.consistency_pct > 0) parts.push(`best day ≤ ${r.consistency_pct}%`);
    if (r.min_trading_days > 0) parts.push(`${r.min_trading_days} days${r.min_day_result > 0 ? ` of ${money(r.min_day_result)}+` : ''}`);
    return h('div', { class: 'acc-rules muted small' }, parts.join(' · '));
  }

  function deskEditRules(li, a) {
    const r = desk.rules.get(a.id) || {};
    const msg = h('div', { class: 'msg', role: 'alert' });
    const num = (name, label, value, hint) => h('label', null, `${label} `,
      h('input', { name, type: 'number', step: 'any', min: '0', value: value ?? 0, inputmode: 'decimal' }), hint ? h('span', { class: 'hint' }, hint) : null);
    const choice = (name, label, names, value) => {
      const sel = h('select', { name }, Object.entries(names).map(([v, t]) => h('option', { value: v }, t)));
      sel.value = value;
      return h('label', null, `${label} `, sel);
    };
    const form = h('form', { class: 'form-grid inline rules-form', autocomplete: 'off' },
      h('strong', null, `Rules of ${a.name}`),
      choice('kind', 'Kind', KIND_NAMES, r.kind || 'evaluation'),
      num('profit_target', 'Profit target', r.profit_target, '0 means none'),
      num('max_drawdown', 'Maximum drawdown', r.max_drawdown, '0 means none'),
      choice('drawdown_mode', 'Drawdown', MODE_NAMES, r.drawdown_mode || 'end_of_day'),
      num('drawdown_lock', 'Trailing stops at balance', r.drawdown_lock, '0 means it never stops'),
      num('daily_loss_limit', 'Daily loss limit', a.daily_loss_limit, '0 means no limit'),
      num('consistency_pct', 'Best day at most (% of profit)', r.consistency_pct, '0 means no rule'),
      h('label', null, 'Minimum trading days ', h('input', { name: 'min_trading_days', type: 'number', step: '1', min: '0', value: r.min_trading_days ?? 0, inputmode: 'numeric' })),
      num('min_day_result', 'A day counts from a result of', r.min_day_result, '0 counts every traded day'),
      msg,
      h('div', { class: 'actions' },
        h('button', { type: 'button', class: 'ghost', onclick: () => renderAccountList() }, 'Cancel'),
        r.has_rules ? h('button', { type: 'button', class: 'ghost danger-text', onclick: async () => {
          try {
            await api(`/api/accounts/${encodeURIComponent(a.id)}/rules`, { method: 'DELETE' });
            await loadAccountsView();
            toast('Rules removed');
          } catch (err) { reportError(msg, err); }
        } }, 'Remove rules') : null,
        h('button', { type: 'submit' }, 'Save rules')));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const body = {};
      // An emptied number field means the rule is off, as 0 does.
      for (const el of form.elements) if (el.name) body[el.name] = el.type === 'number' && el.value.trim() === '' ? 0 : el.value;
      try {
        await api(`/api/accounts/${encodeURIComponent(a.id)}/rules`, { method: 'PUT', json: body });
        await loadAccountsView();
        toast('Rules saved');
      } catch (err) { reportError(msg, err); }
    });
    li.draggable = false;
    fill(li, form);
    form.profit_target.focus();
  }
  // ------------------------------------------------- end of desk and trading day

  // ------------------------------------------------- reports
  // Results broken down by instrument, weekday, hour, tag, model, direction,
  // month, R-multiple or contracts (GET /api/reports), a click on a row
  // opening the Journal on that row's trades; the totals of what the Journal
  // lists; and the cumulative R curve in Curves.

  const REPORT_GROUPS = [
    ['instrument', 'Instrument'], ['weekday', 'Weekday'], ['hour', 'Hour'], ['tag', 'Tag'], ['model', 'Model'],
    ['direction', 'Direction'], ['month', 'Month'], ['r_multiple', 'R multiple'], ['contracts', 'Contracts'],
  ];
  const REPORT_COLUMNS = [
    ['key', null, null], ['trades', 'Trades', plain], ['wins', 'Wins', plain], ['losses', 'Losses', plain],
    ['breakeven', 'BE', plain], ['win_rate', 'Win rate', pct], ['net_pnl', 'Net P&L', signed, true],
    ['gross_profit', 'Gross profit', money, false, true], ['gross_loss', 'Gross loss', money, false, true],
    ['avg_win', 'Avg win', signed, true, true], ['avg_loss', 'Avg loss', signed, true, true],
    ['profit_factor', 'Profit factor', ratio], ['expectancy', 'Expectancy', signed, true], ['avg_r', 'Avg R', rMult, true],
    ['best', 'Best', signed, true, true], ['worst', 'Worst', signed, true, true],
  ];
  // Columns with a true fifth entry fold away in a narrow window.
  const foldClass = (fold) => (fold ? ' fold' : '');
  const reports = {
    group: REPORT_GROUPS.some(([g]) => g === localStorage.getItem('kovra.reportGroup')) ? localStorage.getItem('kovra.reportGroup') : 'instrument',
    range: { from: '', to: '' },
    rows: [],
    sort: null, // { key, dir: 1 | -1 }
    seq: 0,
  };
  // The Journal's filter by a report row: { group, key, label }.
  const journalDrill = { value: null };

  const groupLabel = (g) => (REPORT_GROUPS.find(([k]) => k === g) || [g, g])[1];

  // A row key as the page shows it; null keys are trades the grouping could
  // not place (an unreadable date).
  function reportKeyText(group, key) {
    if (key === null || key === undefined) return group === 'weekday' || group === 'month' ? '(no date)' : '(none)';
    if (group === 'model' || group === 'direction') return cap(String(key));
    if (group === 'hour') return `${key}:00`;
    if (key === '') return '(none)';
    return String(key);
  }

  function renderReportGroups() {
    fill($('#reports-groups'), REPORT_GROUPS.map(([g, label]) => h('button', {
      type: 'button', 'aria-pressed': g === reports.group ? 'true' : 'false', dataset: { group: g },
      onclick: () => {
        reports.group = g;
        reports.sort = null;
        localStorage.setItem('kovra.reportGroup', g);
        renderReportGroups();
        loadReports();
      },
    }, label)));
  }

  function sortedReportRows() {
    const rows = reports.rows.slice();
    const s = reports.sort;
    if (!s) return rows;
    // Missing figures (no R, no loss) go last either way.
    const value = (r) => (s.key === 'key' ? null : r[s.key]);
    rows.sort((a, b) => {
      if (s.key === 'key') return s.dir * reportKeyText(reports.group, a.key).localeCompare(reportKeyText(reports.group, b.key), undefined, { numeric: true });
      const x = value(a), y = value(b);
      if (!isNum(x) || !isNum(y)) return isNum(x) ? -1 : isNum(y) ? 1 : 0;
      return s.dir * (x - y);
    });
    return rows;
  }

  function renderReportTable() {
    const table = $('#reports-table');
    const group = reports.group;
    fill($('thead', table), h('tr', null, REPORT_COLUMNS.map(([key, label, , , fold]) => {
      const sorted = reports.sort && reports.sort.key === key;
      const ariaSort = sorted ? (reports.sort.dir > 0 ? 'ascending' : 'descending') : 'none';
      return h('th', { scope: 'col', class: key === 'key' ? null : `num${foldClass(fold)}`, 'aria-sort': ariaSort },
        h('button', { type: 'button', class: 'sort', dataset: { key }, onclick: () => {
          const same = reports.sort && reports.sort.key === key;
          // Figures sort largest first on the first click, keys A to Z.
          reports.sort = { key, dir: same ? -reports.sort.dir : key === 'key' ? 1 : -1 };
          renderReportTable();
        } }, label || groupLabel(group), h('span', { class: 'sort-mark', 'aria-hidden': 'true' }, sorted ? (reports.sort.dir > 0 ? ' ▲' : ' ▼') : '')));
    })));
    const body = $('tbody', table);
    clear(body);
    if (!reports.rows.length) {
      body.append(h('tr', null, h('td', { colspan: String(REPORT_COLUMNS.length), class: 'empty' }, 'No trades in this range.')));
      return;
    }
    for (const r of sortedReportRows()) {
      const open = () => openReportRow(r);
      body.append(h('tr', { class: 'report-row', tabindex: '0', title: 'Show these trades in the Journal', onclick: open,
        onkeydown: (e) => { if (e.key === 'Enter') open(); } },
      REPORT_COLUMNS.map(([key, , fmt, toned, fold]) => (key === 'key'
        ? h('th', { scope: 'row' }, reportKeyText(group, r.key))
        : h('td', { class: `num${foldClass(fold)} ${toned ? tone(r[key]) : ''}`, dataset: { key } }, fmt(r[key]))))));
    }
  }

  function renderReportChart() {
    const rows = reports.rows;
    const labels = rows.map((r) => reportKeyText(reports.group, r.key));
    // The R buckets show how the trades spread; every other grouping shows
    // where the money was made or lost.
    if (reports.group === 'r_multiple') {
      $('#reports-chart-title').textContent = 'Trades per R-multiple';
      drawChart('chart-reports', {
        type: 'bar',
        data: { labels, datasets: [{ label: 'Trades', data: rows.map((r) => r.trades), borderRadius: 3,
          backgroundColor: rows.map((r) => (isNum(r.avg_r) && r.avg_r < 0 ? css('--neg') : css('--pos'))) }] },
        options: { plugins: { legend: { display: false } }, scales: { y: { ticks: { precision: 0 } } } },
      });
      return;
    }
    $('#reports-chart-title').textContent = `Net P&L by ${groupLabel(reports.group).toLowerCase()}`;
    pnlBars('chart-reports', labels, rows.map((r) => r.net_pnl ?? 0), 'Net P&L');
  }

  const loadReports = guarded('#reports-msg', async () => {
    const seq = ++reports.seq;
    const group = reports.group;
    const data = await api(`/api/reports${query({ group, ...rangeParams(reports.range), ...allParam() })}`);
    if (seq !== reports.seq) return;
    reports.rows = data.rows || [];
    renderReportTable();
    renderReportChart();
    $('#reports-table').dataset.group = group;
    const notes = {
      hour: isNum(data.untimed) && data.untimed > 0 ? `${plain(data.untimed)} trade${data.untimed === 1 ? '' : 's'} without a time ${data.untimed === 1 ? 'is' : 'are'} left out.` : '',
      tag: 'A trade counts under each of its tags; trades without tags are left out.',
      r_multiple: 'Trades without a risk are left out. Each bucket holds its lower bound.',
    };
    $('#reports-note').textContent = [notes[group] || '', 'Click a row to see its trades in the Journal.'].filter(Boolean).join(' ');
  });

  // The Journal, filtered to the row's trades over the report's range and
  // scope; its other filters are cleared so that it lists exactly them.
  function openReportRow(r) {
    const f = $('#journal-filters');
    f.from.value = reports.range.from || '';
    f.to.value = reports.range.to || '';
    f.model.value = '';
    f.limit.value = '0';
    for (const c of $$('.chip', $('#journal-tags'))) c.setAttribute('aria-pressed', 'false');
    journalDrill.value = {
      group: reports.group,
      key: r.key === null || r.key === undefined ? '' : String(r.key),
      label: `${groupLabel(reports.group)}: ${reportKeyText(reports.group, r.key)}`,
    };
    if (state.view === 'journal') loadJournal();
    else location.hash = 'journal';
  }

  function journalDrillParams() {
    const d = journalDrill.value;
    return d ? { group: d.group, key: d.key } : {};
  }

  function renderJournalDrill() {
    let bar = $('#journal-drill');
    if (!bar) {
      bar = h('div', { id: 'journal-drill', class: 'drill-bar', 'aria-live': 'polite' });
      $('#journal-filters').after(bar);
    }
    const d = journalDrill.value;
    bar.hidden = !d;
    if (!d) return clear(bar);
    fill(bar, h('span', null, 'Trades of the report row '), h('strong', null, d.label),
      h('button', { type: 'button', class: 'ghost small', 'aria-label': `Remove the filter ${d.label}`, onclick: () => {
        journalDrill.value = null;
        loadJournal();
      } }, '✕ Remove'));
  }

  // Count, net P&L, win rate and average R of the listed trades, figured as
  // the reports figure them: winners by the sign of the P&L, the mean R over
  // the trades with a risk.
  function journalTotals(trades) {
    let sum = 0, comp = 0, wins = 0, rSum = 0, risked = 0;
    for (const t of trades) {
      const p = Number(t.pnl) || 0;
      const s = sum + p;
      comp += Math.abs(sum) >= Math.abs(p) ? (sum - s) + p : (p - s) + sum;
      sum = s;
      if (p > 0) wins++;
      if (isNum(t.risk_amount) && t.risk_amount > 0) { rSum += p / t.risk_amount; risked++; }
    }
    return {
      count: trades.length,
      net: trades.length ? sum + comp : null,
      winRate: trades.length ? (wins / trades.length) * 100 : null,
      avgR: risked ? Math.round((rSum / risked) * 100) / 100 : null,
    };
  }

  function renderJournalTotals(trades) {
    renderJournalDrill();
    const table = $('#journal-table');
    let foot = $('#journal-totals');
    if (!foot) {
      foot = h('tfoot', { id: 'journal-totals' });
      table.append(foot);
    }
    const t = journalTotals(trades);
    const cell = (key, text, cls) => h('td', { class: cls, dataset: { total: key } }, text);
    // Count and win rate sit in the span of the first five columns; every
    // further cell takes its header's classes, so it folds away with its
    // column in a narrow window and the row widens no column of the table.
    const heads = $$('thead th', table);
    const rest = heads.slice(5).map((th) => {
      const label = th.textContent.trim();
      if (label === 'P&L') return cell('net', signed(t.net), `${th.className} pnl ${tone(t.net)}`);
      if (label === 'R') return cell('avg_r', rMult(t.avgR), `${th.className} ${tone(t.avgR)}`);
      return h('td', { class: th.className || null }, '');
    });
    fill(foot, h('tr', { class: 'totals-row' },
      h('th', { scope: 'row', colspan: '5' }, 'Totals · ',
        h('span', { dataset: { total: 'count' } }, `${t.count.toLocaleString()} trade${t.count === 1 ? '' : 's'}`), ' · ',
        h('span', { dataset: { total: 'win_rate' } }, `${pct(t.winRate)} won`)),
      rest));
    foot.hidden = t.count === 0;
  }

  const loadRCurve = guarded('#curves-msg', async () => {
    const data = await api(`/api/r-curve${query({ ...rangeParams(state.curvesRange), ...allParam() })}`);
    const points = data.points || [];
    drawChart('chart-r', {
      type: 'line',
      data: { datasets: [{ label: 'Cumulative R', borderColor: css('--accent'), backgroundColor: css('--accent'), pointRadius: 0, pointHitRadius: 6, tension: 0, borderWidth: 2,
        data: points.map((p, i) => ({ x: i + 1, y: p.cumulative, date: p.date, time: p.time, r: p.r })) }] },
      options: {
        parsing: false,
        normalized: true,
        scales: { x: { type: 'linear', title: { display: true, text: 'Trade number (trades with a risk)' }, ticks: { precision: 0 } }, y: { ticks: { callback: (v) => `${v}R` } } },
        plugins: {
          legend: { display: false },
          decimation: { enabled: true, algorithm: 'min-max' },
          tooltip: { callbacks: { label: (c) => `${rMult(c.raw.y)}${c.raw.date ? ` (${c.raw.date} ${c.raw.time || ''}, ${rMult(c.raw.r)})` : ''}` } },
        },
      },
    });
    $('#r-curve-note').textContent = data.unrisked ? `${plain(data.unrisked)} trade${data.unrisked === 1 ? '' : 's'} without a risk ${data.unrisked === 1 ? 'is' : 'are'} not on this curve.` : '';
  });

  function setupReports() {
    VIEWS.push('reports');
    loaders.reports = loadReports;
    renderReportGroups();
    rangePicker($('#reports-range'), reports.range, loadReports);
    // The R curve follows the curves' range and scope with the money curves.
    const curves = loaders.curves;
    loaders.curves = () => Promise.all([curves(), loadRCurve()]);
    const curvesRange = $('#curves-range');
    curvesRange.addEventListener('click', (e) => { if (e.target.closest('button')) loadRCurve(); });
    curvesRange.addEventListener('change', () => loadRCurve());
    // Clearing the Journal's filters clears a report row's filter too; this
    // runs before the Journal's own handler reloads the list.
    $('#journal-reset').addEventListener('click', () => { journalDrill.value = null; }, true);
  }
  setupReports();
  // ------------------------------------------------- end of reports

  // ------------------------------------------------- contract-aware entry
  // The trade form knows the instrument table: the instrument field offers
  // its roots, the P&L fills itself from the prices, the contracts and the
  // account's fees (KovraContracts computes in exact decimals), an optional
  // stop price fills the risk, and prices show with their tick's decimals.
  // The form still sends only the fields the trade route takes.

  const contractsInfo = { instruments: new Map(), roots: new Set(), fees: new Map(), feesFor: null, loading: null };
  const Kc = window.KovraContracts;

  async function loadInstruments() {
    try {
      const list = (await api('/api/instruments')) || [];
      contractsInfo.instruments = new Map(list.map((i) => [i.root, i]));
      contractsInfo.roots = new Set(contractsInfo.instruments.keys());
    } catch {
      // Without the table the form works as a plain form.
    }
  }

  // The active account's fee per side by root, fetched once per account.
  async function loadFees() {
    const id = state.activeId;
    if (!id || contractsInfo.feesFor === id) return;
    try {
      const data = await api(`/api/accounts/${encodeURIComponent(id)}/fees`);
      contractsInfo.fees = new Map((data.fees || []).map((f) => [f.root, f.fee_per_side]));
    } catch {
      contractsInfo.fees = new Map();
    }
    contractsInfo.feesFor = id;
  }

  function instrumentSpec(text) {
    if (!Kc) return null;
    const root = Kc.findRoot(text, contractsInfo.roots);
    return root ? contractsInfo.instruments.get(root) : null;
  }

  const priceFormats = new Map();
  // A price with the decimals of its instrument's tick ("21,502.00" beside
  // "6,092.75"); unknown instruments show the price as entered.
  function tradePrice(t, v) {
    if (!isNum(v)) return '—';
    const spec = instrumentSpec(t.instrument);
    const places = spec && Kc ? Kc.tickDecimals(spec.tick_size) : null;
    if (places === null || places > 12) return plain(v);
    if (!priceFormats.has(places)) priceFormats.set(places, new Intl.NumberFormat(undefined, { minimumFractionDigits: places, maximumFractionDigits: places }));
    return priceFormats.get(places).format(v);
  }

  function attachContractMath(form, f) {
    if (!Kc) return;
    const stop = h('input', { name: 'stop_price', type: 'number', step: 'any', inputmode: 'decimal', value: '', title: 'Optional: the risk follows from it' });
    const calc = h('div', { class: 'pnl-calc muted small', 'aria-live': 'polite' });
    // A row of its own under risk and P&L, so the form's columns stay as
    // they are: the stop under the risk it fills, the figures beside it.
    f.pnl.closest('.row').after(h('div', { class: 'row cols-3 stop-row' },
      h('label', { class: 'stop-field' }, h('span', { class: 'lbl' }, 'Stop (optional)'), stop), calc));
    // The P&L and the risk follow the prices until the user types their own.
    let pnlAuto = !f.editing;
    let riskAuto = true;
    let filling = false;
    const direction = () => form.querySelector('[name=direction]:checked')?.value || 'long';
    const setValue = (el, value) => {
      filling = true;
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      filling = false;
    };
    const offerRoots = () => {
      const have = new Set($$('option', f.instList).map((o) => o.value));
      for (const r of contractsInfo.roots) if (!have.has(r)) f.instList.append(h('option', { value: r }, contractsInfo.instruments.get(r).name || r));
    };

    function figures() {
      const spec = instrumentSpec(f.inst.value);
      if (!spec) return { spec: null };
      const feePerSide = contractsInfo.fees.get(spec.root);
      const common = { contracts: f.contracts.value.trim(), pointValue: spec.point_value, feePerSide: feePerSide ?? 0 };
      return {
        spec,
        feePerSide,
        pnl: Kc.tradePnl({ ...common, entry: f.entry.value, exit: f.exit.value, direction: direction(), tickSize: spec.tick_size }),
        risk: stop.value.trim() ? Kc.stopRisk({ ...common, entry: f.entry.value, stop: stop.value }) : null,
      };
    }

    function update() {
      const { spec, feePerSide, pnl, risk } = figures();
      for (const el of [f.entry, f.exit, stop]) el.step = spec ? String(spec.tick_size) : 'any';
      if (!spec) {
        calc.textContent = f.inst.value.trim() && contractsInfo.roots.size ? 'Not in the instrument table: the P&L is as you type it.' : '';
        return;
      }
      const feeText = feePerSide === undefined ? `no fees set for ${spec.root} in this account` : `fees ${money(pnl ? pnl.fees : 0)} (${money(feePerSide)} per side)`;
      calc.textContent = pnl
        ? `${spec.root}: ${pnl.ticks === null ? 'off the tick grid' : `${pnl.ticks} ticks`} · gross ${signed(pnl.gross)} · ${feeText} · net ${signed(pnl.net)}${pnlAuto ? '' : ' (P&L typed by you)'}`
        : `${spec.root}: ${feeText}`;
      calc.dataset.gross = pnl ? String(pnl.gross) : '';
      calc.dataset.fees = pnl ? String(pnl.fees) : '';
      if (pnl && pnlAuto) setValue(f.pnl, pnl.netText);
      if (risk && riskAuto) setValue(f.risk, risk.riskText);
    }

    f.pnl.addEventListener('input', () => {
      if (filling) return;
      pnlAuto = false;
      update();
    });
    f.risk.addEventListener('input', () => { if (!filling) riskAuto = false; });
    stop.addEventListener('input', () => { riskAuto = true; update(); });
    for (const el of [f.inst, f.entry, f.exit, f.contracts]) el.addEventListener('input', update);
    for (const r of $$('[name=direction]', form)) r.addEventListener('change', update);
    form.kovra.onReset = () => {
      pnlAuto = true;
      riskAuto = true;
      stop.value = '';
      update();
      // The form lists the recent instruments anew after a save.
      setTimeout(offerRoots);
    };

    contractsInfo.loading = contractsInfo.loading || loadInstruments();
    Promise.all([contractsInfo.loading, loadFees()]).then(() => {
      offerRoots();
      // An edit keeps a P&L the user typed; one that the prices give still
      // follows them.
      if (f.editing) {
        const { pnl } = figures();
        pnlAuto = Boolean(pnl) && pnl.net === Number(f.trade.pnl);
      }
      update();
    });
  }

  function setupContractEntry() {
    // The table and the fees may change in other views (platform import,
    // account switch); the Log view asks again when it opens.
    const log = loaders.log;
    loaders.log = async () => {
      contractsInfo.loading = loadInstruments();
      contractsInfo.feesFor = null;
      await Promise.all([contractsInfo.loading, loadFees()]);
      return log();
    };
  }
  setupContractEntry();
  // ------------------------------------------------- end of contract-aware entry

  // ------------------------------------------------------------------ start

  function setupShell() {
    window.addEventListener('hashchange', () => showView(location.hash.slice(1)));
    $('#account-select').addEventListener('change', (e) => activate(e.target.value).catch((err) => toast(err.message, 'error')));
    const all = $('#all-accounts');
    all.checked = state.allAccounts;
    all.addEventListener('change', () => {
      state.allAccounts = all.checked;
      localStorage.setItem('kovra.allAccounts', all.checked ? '1' : '0');
      refreshView();
    });
    document.addEventListener('keydown', (e) => {
      if (e.altKey && !e.ctrlKey && !e.metaKey && /^[1-8]$/.test(e.key)) {
        e.preventDefault();
        location.hash = VIEWS[Number(e.key) - 1];
      }
      const v = $('#viewer');
      if (v.open && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) { e.preventDefault(); stepViewer(e.key === 'ArrowLeft' ? -1 : 1); }
      if (v.open && !e.altKey && !e.ctrlKey && !e.metaKey && viewerKey(e.key)) e.preventDefault();
    });
    for (const btn of $$('[data-close]')) btn.addEventListener('click', () => btn.closest('dialog').close());
    // A click on the backdrop of a modal dialog closes it.
    for (const dlg of $$('dialog')) {
      dlg.addEventListener('click', (e) => { if (e.target === dlg) dlg.close(); });
    }
    $('#viewer-prev').addEventListener('click', () => stepViewer(-1));
    $('#viewer-next').addEventListener('click', () => stepViewer(1));
    rangePicker($('#stats-range'), state.statsRange, loadStats);
    rangePicker($('#curves-range'), state.curvesRange, loadCurves);
    const redraw = window.matchMedia('(prefers-color-scheme: dark)');
    redraw.addEventListener?.('change', () => { if (['stats', 'curves', 'score'].includes(state.view)) refreshView(); });
  }

  async function start() {
    setupShell();
    setupViewer();
    setupJournal();
    setupCalendar();
    setupAccounts();
    setupData();
    setupPlatformImport();
    setupBackups();
    try {
      await loadAccounts();
    } catch (err) {
      toast(err.message, 'error');
    }
    loadTags();
    showView(location.hash.slice(1) || 'log');
    if (state.view === 'log') $('#log-form-host input[name=date]')?.focus();
  }

  start();
})();
