import { $$, h } from '../core/dom.js';
import { today, isNum, money, signed, pct } from '../core/format.js';
import { api, query } from '../core/api.js';
import { accountParam } from '../core/store.js';
import { openDayDialog } from '../ui/day-entry.js';
import { KIND_NAMES, RULE_NAMES } from './desk-names.js';

// The account's state against its prop-firm rules in the Log view's
// session bar, the rules in Accounts, and the trading day's journal entry
// (plan, review, mood, discipline, tags) beside the day's trades in the
// calendar and one click away in the Log view. Entry texts reach the page
// only as form values and text nodes.

const DESK_LEVELS = ['ok', 'near', 'over'];
const deskWorse = (a, b) => (DESK_LEVELS.indexOf(b) > DESK_LEVELS.indexOf(a) ? b : a);
// A limit at 75% of its allowance warns; a broken one is over.
const deskLevel = (r) => (!r ? 'ok' : !r.holds ? 'over' : isNum(r.used) && r.used >= 0.75 ? 'near' : 'ok');
const deskPct = (v) => (isNum(v) ? pct(v * 100) : '—');

// Grows the session bar that renderSession drew: today's plan for every
// account, and the desk for accounts with rules.
export async function deskOnSession(bar, reloadSession) {
  const [d, day] = await Promise.all([
    api(`/api/desk${query(accountParam())}`),
    api(`/api/days/${today()}${query(accountParam())}`),
  ]);
  for (const old of $$('.desk, .day-link', bar)) old.remove();
  const firstLine = (day.plan || '').split('\n').find((l) => l.trim()) || '';
  bar.append(h('div', { class: 'day-link' },
    h('button', { type: 'button', class: 'ghost small', id: 'todays-plan', onclick: () => openDayDialog(today(), reloadSession) }, day.exists ? "Today's plan" : "Write today's plan"),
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
      d.target_passed ? 'passed' : `${money(d.target_remaining)} to go`));
  }
  if (r.consistency) {
    stats.push(stat('consistency', 'Best day', deskPct(d.best_day_share), r.consistency, `limit ${d.consistency_pct}% of profit`));
    if (!r.consistency.holds) notes.push(`Consistency: the best day is ${deskPct(d.best_day_share)} of the profit; the total must reach ${money(d.consistency_profit_needed)}.`);
    else if (deskLevel(r.consistency) === 'near') notes.push(`Consistency: the best day is ${deskPct(d.best_day_share)} of the profit, near the ${d.consistency_pct}% limit.`);
  }
  if (d.min_trading_days) stats.push(stat('days', 'Trading days', `${d.trading_days} / ${d.min_trading_days}`, null));
  else stats.push(stat('days', 'Trading days', String(d.trading_days), null));
  if (r.daily_loss_limit && !r.daily_loss_limit.holds) notes.push('The daily loss limit was reached today.');

  // The latest days a rule was broken, with the rule and the day's result.
  const broken = (d.broken_days || []).slice(-5).reverse();
  const brokenList = broken.length ? h('details', { class: 'broken-days' },
    h('summary', null, `Days with a broken rule (${d.broken_days.length})`),
    h('ul', null, broken.map((b) => h('li', { dataset: { date: b.date } }, `${b.date} · ${b.rules.map((x) => RULE_NAMES[x] || x).join(', ')} · `,
      h('span', { class: b.pnl < 0 ? 'neg' : b.pnl > 0 ? 'pos' : '' }, signed(b.pnl)))))) : null;

  bar.className = `session-bar ${level}`;
  bar.append(h('div', { class: 'desk' },
    h('div', { class: 'desk-head' }, h('span', { class: 'badge' }, KIND_NAMES[d.kind] || d.kind), h('span', { class: 'muted small' }, `Balance ${money(d.balance)}`)),
    h('div', { class: 'desk-stats' }, stats),
    notes.length ? h('ul', { class: 'desk-notes', role: 'status' }, notes.map((n) => h('li', null, n))) : null, brokenList));
}
