// Short lists of trades (today's, a calendar day's); a click opens the trade.
import { h, clear } from '../core/dom.js';
import { cap, tone, signed, rMult } from '../core/format.js';
import { openTrade } from '../trade-form/detail.js';

export function renderMiniList(host, trades, emptyText) {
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
