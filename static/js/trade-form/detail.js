// A trade's detail in the trade dialog, its edit and its deletion.
import { $, h, clear } from '../core/dom.js';
import { cap, plain, money, signed, rMult, tone, splitTags } from '../core/format.js';
import { api } from '../core/api.js';
import { state, loadAccounts, loadTags, activate } from '../core/store.js';
import { refresh } from '../core/router.js';
import { toast, reportError } from '../ui/toast.js';
import { confirmAction } from '../ui/confirm.js';
import { openViewer } from '../ui/viewer.js';
import { buildTradeForm } from './form.js';
import { tradePrice } from './contracts.js';
import { reviewEditor } from './review.js';
import { showFills } from './fills.js';

async function afterTradeChange() {
  await Promise.all([loadTags(), loadAccounts()]);
  await refresh();
}

export function openTrade(t) {
  const dlg = $('#trade-dialog');
  $('#trade-dialog-title').textContent = `${t.date} ${t.time || ''} · ${t.instrument || ''} ${cap(t.direction)}`;
  const body = clear($('#trade-dialog-body'));
  const fills = h('div', { class: 'fills-section' });
  body.append(tradeDetail(t, fills));
  if (!dlg.open) dlg.showModal();
  const account = state.accounts.find((a) => a.id === t.account_id);
  const editable = !account || t.account_id === state.activeId;
  showFills(t, fills, { editable, onChanged: async (trades) => {
    await afterTradeChange();
    const mine = trades.find((x) => x.id === t.id);
    if (mine) openTrade({ ...t, ...mine });
    else $('#trade-dialog').close();
  } });
}

function tradeDetail(t, fills) {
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
          refresh();
        } catch (err) { reportError(msg, err); }
      } }, 'Delete')))));

  return h('div', { class: 'detail' },
    h('dl', { class: 'kv' },
      kv('P&L', signed(t.pnl), `pnl ${tone(t.pnl)}`),
      kv('R multiple', rMult(t.rr), tone(t.rr)),
      kv('Outcome', cap(t.outcome) || '—'),
      kv('Model', cap(t.model_type)), kv('Direction', cap(t.direction)),
      kv('Entry', tradePrice(t, t.entry_price)), kv('Exit', tradePrice(t, t.exit_price)),
      kv('Contracts', plain(t.contracts)), kv('Risk', t.risk_amount ? money(t.risk_amount) : '—'),
      account && (state.allAccounts || foreign) ? kv('Account', account.name) : null),
    h('div', { class: 'tags-line' }, splitTags(t.tags).map((x) => h('span', { class: 'tag' }, x))),
    t.notes ? h('div', { class: 'notes' }, t.notes) : h('p', { class: 'muted' }, 'No notes.'),
    images.length ? gallery : h('p', { class: 'muted' }, 'No screenshots.'),
    foreign ? null : reviewEditor(t, { onSaved: () => refresh() }),
    fills,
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
        if (!(await confirmAction('Delete trade?', `The trade of ${t.date} (${t.instrument || ''}, ${signed(t.pnl)}) and its ${plain(images.length)} screenshot${images.length === 1 ? '' : 's'} will be deleted. This cannot be undone.`))) return;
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
