import { $$, h } from '../core/dom.js';
import { isNum, money, signed, price } from '../core/format.js';
import { api } from '../core/api.js';
import { state } from '../core/store.js';
import * as Kc from './contract_math.js';

// The trade form knows the instrument table: the instrument field offers
// its roots, the P&L fills itself from the prices, the contracts and the
// account's fees (contract_math.js computes in exact decimals), an optional
// stop price fills the risk, and prices show with their tick's decimals.
// The form still sends only the fields the trade route takes.

let stopSeq = 0;
const contractsInfo = { instruments: new Map(), roots: new Set(), fees: new Map(), feesFor: null, loading: null };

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
  const root = Kc.findRoot(text, contractsInfo.roots);
  return root ? contractsInfo.instruments.get(root) : null;
}

// A price with the decimals of its instrument's tick, or in 32nds for the
// roots quoted that way ("110'16.5").
export function tradePrice(t, v) {
  const spec = isNum(v) ? instrumentSpec(t.instrument) : null;
  if (spec && Kc.quotedIn32nds(spec.root)) {
    const shown = Kc.format32nds(v);
    if (shown) return shown;
  }
  return price(v, spec ? Kc.tickDecimals(spec.tick_size) : null);
}

export function attachContractMath(form, f) {
  const stop = h('input', { name: 'stop_price', type: 'number', step: 'any', inputmode: 'decimal', value: '', title: 'Optional: the risk follows from it' });
  const calc = h('div', { class: 'pnl-calc muted small', 'aria-live': 'polite' });
  const stopMsg = h('div', { class: 'stop-msg', id: `stop-msg-${++stopSeq}`, role: 'alert' });
  // A row of its own under risk and P&L, so the form's columns stay as
  // they are: the stop under the risk it fills, the figures beside it.
  f.pnl.closest('.row').after(h('div', { class: 'row cols-3 stop-row' },
    h('label', { class: 'stop-field' }, h('span', { class: 'lbl' }, 'Stop (optional)'), stop, stopMsg), calc));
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

  // A price as the form sends it: a 32nds text of a root quoted so becomes
  // its decimal ("110'16" -> "110.5").
  const in32nds = () => Kc.quotedIn32nds(instrumentSpec(f.inst.value)?.root);
  const priceOf = (el) => (in32nds() ? Kc.parse32nds(el.value) ?? el.value : el.value);
  form.kovra.priceOf = priceOf;

  function figures() {
    const spec = instrumentSpec(f.inst.value);
    if (!spec) return { spec: null };
    const feePerSide = contractsInfo.fees.get(spec.root);
    const common = { contracts: f.contracts.value.trim(), pointValue: spec.point_value, feePerSide: feePerSide ?? 0 };
    const entry = priceOf(f.entry);
    const wrongSide = stop.value.trim() ? Kc.stopOnWrongSide({ entry, stop: priceOf(stop), direction: direction() }) : null;
    return {
      spec,
      feePerSide,
      wrongSide,
      pnl: Kc.tradePnl({ ...common, entry, exit: priceOf(f.exit), direction: direction(), tickSize: spec.tick_size }),
      risk: stop.value.trim() && !wrongSide ? Kc.stopRisk({ ...common, entry, stop: priceOf(stop) }) : null,
    };
  }

  // Prices of roots quoted in 32nds are typed as text ("110'16.5"), and an
  // edit shows the stored decimal in that form.
  function priceInputs() {
    const frac = in32nds();
    for (const el of [f.entry, f.exit, stop]) {
      const type = frac ? 'text' : 'number';
      if (el.type === type) continue;
      const decimal = priceOf(el);
      el.type = type;
      if (frac && el.value) el.value = Kc.format32nds(el.value) ?? el.value;
      else if (!frac && decimal !== el.value) el.value = Kc.parse32nds(decimal) ?? '';
      el.placeholder = frac ? "110'16" : '';
    }
  }

  function update() {
    priceInputs();
    const { spec, feePerSide, pnl, risk, wrongSide } = figures();
    // A stop on the wrong side of the entry is said so under the field; its
    // distance is no risk to fill in.
    stopMsg.textContent = wrongSide
      ? `A stop ${direction() === 'short' ? 'below' : 'above'} the entry of a ${direction()} is on the wrong side: it would close the trade in profit, so it gives no risk.`
      : '';
    if (wrongSide) {
      stop.setAttribute('aria-invalid', 'true');
      stop.setAttribute('aria-describedby', stopMsg.id);
    } else {
      stop.removeAttribute('aria-invalid');
    }
    for (const el of [f.entry, f.exit, stop]) if (el.type === 'number') el.step = spec ? String(spec.tick_size) : 'any';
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

// The table and the fees may change in other views (platform import,
// account switch); the Log view asks again when it opens.
export async function refreshContracts() {
  contractsInfo.loading = loadInstruments();
  contractsInfo.feesFor = null;
  await Promise.all([contractsInfo.loading, loadFees()]);
}
