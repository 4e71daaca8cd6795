// Log: the trade form, today's session bar and today's trades.
import { $, h, clear, fill } from '../core/dom.js';
import { today, isNum, money, signed, tone } from '../core/format.js';
import { api, query } from '../core/api.js';
import { state, loadAccounts, loadTags, on } from '../core/store.js';
import { toast } from '../ui/toast.js';
import { renderScopeNote } from '../ui/scope-note.js';
import { renderMiniList } from '../ui/mini-list.js';
import { buildTradeForm } from '../trade-form/form.js';
import { refreshContracts } from '../trade-form/contracts.js';
import { deskOnSession } from './log-desk.js';
import { openTrade } from '../trade-form/detail.js';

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

async function loadSession() {
  const bar = $('#session-bar');
  try {
    const s = await api('/api/session-today');
    renderSession(bar, s);
    await deskOnSession(bar, async () => { if (state.view === 'log') await loadSession(); });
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
    const unmarked = trades.filter((t) => !t.review);
    if (unmarked.length) {
      host.append(h('p', { class: 'review-walk' }, h('button', { type: 'button', class: 'ghost small', id: 'review-walk', onclick: () => walkReviews(unmarked) },
        `Review today's unmarked trades (${unmarked.length})`)));
    }
  } catch (err) {
    fill(host, h('div', { class: 'msg error' }, err.message));
  }
}

// Opens the trades one after another in the trade dialog; each saved review
// brings the next, closing the dialog ends the walk.
let walk = null;
on('reviewed', (detail) => walk?.(detail));

function walkReviews(trades) {
  let i = 0;
  const dlg = $('#trade-dialog');
  const stop = () => { walk = null; dlg.removeEventListener('close', stop); };
  const next = () => {
    if (i >= trades.length) {
      stop();
      dlg.close();
      toast("Today's trades are reviewed");
      return;
    }
    openTrade(trades[i]);
    $('#trade-dialog-title').textContent += ` · ${i + 1} of ${trades.length}`;
  };
  walk = (detail) => {
    if (detail?.id !== trades[i]?.id) return;
    i += 1;
    next();
  };
  dlg.addEventListener('close', stop);
  next();
}

export async function load() {
  await refreshContracts();
  return loadLog();
}
