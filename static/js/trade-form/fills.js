// An imported trade's executions in its dialog: the import's figures
// (gross, fees, net, exit, contract month, peak position, excursions), the
// fills with the running position, and the changes made from them (split
// after a fill, merge with a neighbouring trade, re-price), each said in
// figures before it is done.
import { h } from '../core/dom.js';
import { cap, plain, money, signed, tone, fillTime } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state } from '../core/store.js';
import { confirmAction } from '../ui/confirm.js';
import { toast, reportError } from '../ui/toast.js';
import { tradePrice } from './contracts.js';

const figuresText = (x) => `gross ${signed(x.gross_pnl)}, fees ${money(x.fees)}, net ${signed(x.pnl)}`;

// Fills the section of the trade's dialog; nothing for a trade entered by
// hand. onChanged(trades) runs after a split, merge or re-price.
export async function showFills(t, host, { onChanged, editable }) {
  let data;
  try {
    data = await api(`/api/trades/${encodeURIComponent(t.id)}/fills`);
  } catch {
    return;
  }
  const record = data.trade;
  if (!record) return;
  const msg = h('div', { class: 'msg', role: 'alert' });
  const kv = (k, v, cls) => [h('dt', null, k), h('dd', { class: cls || null }, v)];
  const ex = data.excursions;
  host.append(h('h3', { class: 'sub' }, 'From the platform'),
    h('dl', { class: 'kv fills-figures' },
      kv('Gross', signed(record.gross_pnl), `pnl ${tone(record.gross_pnl)}`), kv('Fees', money(record.fees)),
      kv('Net', signed(record.pnl), `pnl ${tone(record.pnl)}`),
      kv('Exit', `${record.exit_date || ''} ${record.exit_time || ''}`.trim() || '—'),
      kv('Contract', `${record.instrument || ''} ${record.contract || ''}`.trim() || '—'),
      kv('Peak position', plain(data.fills.length ? data.max_position : record.peak_contracts)),
      ex ? kv('MAE', money(ex.mae)) : null, ex ? kv('MFE', money(ex.mfe)) : null, ex ? kv('ETD', money(ex.etd)) : null));
  if (!data.fills.length) {
    host.append(h('p', { class: 'muted small' }, 'Imported before the journal kept fills: it cannot be split, merged or re-priced.'));
    return;
  }
  let position = 0;
  const rows = data.fills.map((f, i) => {
    position += (f.side === 'buy' ? 1 : -1) * f.quantity;
    const last = i === data.fills.length - 1;
    return h('tr', null,
      h('td', null, fillTime(f.file_time || f.time)), h('td', null, cap(f.side)), h('td', { class: 'num' }, plain(f.quantity)),
      h('td', { class: 'num' }, tradePrice(t, f.price)), h('td', { class: 'num' }, money(f.fees)),
      h('td', { class: 'num' }, position === 0 ? 'flat' : `${position > 0 ? '+' : ''}${plain(position)}`),
      h('td', { class: 'num muted' }, f.line === null ? 'carried' : plain(f.line)),
      h('td', null, editable && !last ? h('button', { type: 'button', class: 'ghost small', onclick: () => split(f) }, 'Split after') : null));
  });
  host.append(h('table', { class: 'fills-table' },
    h('thead', null, h('tr', null, ['Time', 'Side', 'Qty', 'Price', 'Fees', 'Position', 'Line', ''].map((x) => h('th', null, x)))),
    h('tbody', null, rows)));
  const actions = h('div', { class: 'actions fills-actions' });
  host.append(actions, msg);
  if (!editable) return;

  async function split(fill) {
    try {
      const body = { after_fill: fill.id };
      const shown = await api(`/api/trades/${encodeURIComponent(t.id)}/split`, { method: 'POST', json: { ...body, preview: true } });
      const [a, b] = shown.trades;
      const ok = await confirmAction('Split the trade?',
        `Now: ${figuresText(record)}. After the split, the first trade: ${figuresText(a)}; the second: ${figuresText(b)}. `
        + 'Notes, tags, screenshots and review stay with the first.', 'Split');
      if (!ok) return;
      const done = await api(`/api/trades/${encodeURIComponent(t.id)}/split`, { method: 'POST', json: body });
      toast('Trade split in two');
      await onChanged(done.trades);
    } catch (err) { reportError(msg, err); }
  }

  // Trades of the same day, account, instrument and direction are offered
  // to merge with.
  try {
    const day = await api(`/api/trades${query({ from: t.date, to: t.date })}`);
    for (const other of day.filter((x) => x.id !== t.id && x.instrument === t.instrument && x.direction === t.direction && x.account_id === t.account_id)) {
      actions.append(h('button', { type: 'button', class: 'ghost small', onclick: () => merge(other) }, `Merge with the trade of ${other.time || other.date} (${signed(other.pnl)})`));
    }
  } catch {
    // Without the day's list no merge is offered.
  }
  async function merge(other) {
    try {
      const ids = [t.id, other.id];
      const shown = await api('/api/trades/merge', { method: 'POST', json: { ids, preview: true } });
      const ok = await confirmAction('Merge the trades?',
        `This trade (${signed(t.pnl)}) and the one of ${other.time || other.date} (${signed(other.pnl)}) become one: ${figuresText(shown.trades[0])}. `
        + 'The earlier keeps its notes, tags, screenshots and review; the other\u2019s notes are added to them.', 'Merge');
      if (!ok) return;
      const done = await api('/api/trades/merge', { method: 'POST', json: { ids } });
      toast('Trades merged');
      await onChanged(done.trades);
    } catch (err) { reportError(msg, err); }
  }

  const root = record.instrument;
  actions.append(h('button', { type: 'button', class: 'ghost small', onclick: reprice }, `Re-price ${root} trades`));
  async function reprice() {
    try {
      const body = { account_id: t.account_id || state.activeId, root };
      const shown = await api('/api/platform-import/reprice', { method: 'POST', json: { ...body, preview: true } });
      if (!shown.repriced) {
        toast(`The imported ${root} trades already match the fee profile and the instrument table.`);
        return;
      }
      const ok = await confirmAction(`Re-price ${root} trades?`,
        `${plain(shown.repriced)} imported ${root} trade${shown.repriced === 1 ? '' : 's'} of this account change with the current fees and point value: `
        + `net P&L ${signed(shown.pnl_before)} becomes ${signed(shown.pnl_after)}. Trades entered by hand stay as they are.`, 'Re-price');
      if (!ok) return;
      await api('/api/platform-import/reprice', { method: 'POST', json: body });
      toast(`${plain(shown.repriced)} trade${shown.repriced === 1 ? '' : 's'} re-priced`);
      await onChanged([]);
    } catch (err) { reportError(msg, err); }
  }
}

