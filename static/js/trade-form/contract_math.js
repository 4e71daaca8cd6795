// Money of a futures trade from its prices, in exact decimal arithmetic.
// Prices, tick sizes, point values and fees are read as the decimal texts
// they are written as and computed with integers (BigInt), so that a 6E move
// of 0.00005 or a ZN tick of 1/64 (0.015625) gives its exact dollars, never
// a binary fraction rounded the wrong way. Used by the page's trade form and
// by its unit tests (node --test), hence no reference to the page.

// Money is kept in units of 1/10000 of the currency: every tick value of
// the contract table ($15.625 a ZN tick, $7.8125 a ZT tick) is whole in it.
const UNIT_DIGITS = 4;
const UNIT = 10n ** BigInt(UNIT_DIGITS);

// A decimal text or number as [digits, scale]: "21502.25" -> [2150225n, 2],
// 5e-7 (as a small number prints) -> [5n, 7].
export function decimal(value) {
  const text = typeof value === 'number' ? (Number.isFinite(value) ? value.toString() : '') : String(value ?? '').trim();
  const m = /^([+-]?)(\d*)(?:\.(\d*))?(?:e([+-]?\d+))?$/i.exec(text);
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null;
  const frac = m[3] ?? '';
  let digits = BigInt((m[2] || '0') + frac);
  let scale = frac.length - Number(m[4] ?? 0);
  if (scale < 0) {
    digits *= 10n ** BigInt(-scale);
    scale = 0;
  }
  return [m[1] === '-' ? -digits : digits, scale];
}

const pow10 = (n) => 10n ** BigInt(n);

// n / d, rounded half away from zero.
function divRound(n, d) {
  const q = n / d;
  const r = n % d;
  if (r === 0n) return q;
  const twice = (r < 0n ? -r : r) * 2n;
  if (twice >= (d < 0n ? -d : d)) return n < 0n ? q - 1n : q + 1n;
  return q;
}

// A decimal [digits, scale] in money units.
const toUnits = ([d, s]) => divRound(d * UNIT, pow10(s));

// Decimals of a tick size: 0.25 -> 2, 0.00005 -> 5, 0.015625 -> 6, 1 -> 0.
export function tickDecimals(tick) {
  const t = decimal(tick);
  if (!t) return null;
  let [d, s] = t;
  while (s > 0 && d % 10n === 0n) { d /= 10n; s--; }
  return s;
}

// The whole number of ticks in (to - from), or null off the tick grid.
export function ticksBetween(from, to, tick) {
  const a = decimal(from), b = decimal(to), t = decimal(tick);
  if (!a || !b || !t || t[0] === 0n) return null;
  const s = Math.max(a[1], b[1], t[1]);
  const diff = b[0] * pow10(s - b[1]) - a[0] * pow10(s - a[1]);
  const step = t[0] * pow10(s - t[1]);
  return diff % step === 0n ? diff / step : null;
}

// (to - from) x point value x contracts, in money units.
function moveUnits(from, to, pointValue, contracts) {
  const a = decimal(from), b = decimal(to), p = decimal(pointValue), c = decimal(contracts);
  if (!a || !b || !p || !c || c[1] !== 0) return null;
  const s = Math.max(a[1], b[1]);
  const diff = b[0] * pow10(s - b[1]) - a[0] * pow10(s - a[1]);
  return divRound(diff * p[0] * c[0] * UNIT, pow10(s + p[1]));
}

// Money units as a decimal text with at least two places and no more than
// it needs: 5000000n -> "500.00", 156250n -> "15.625".
export function unitsText(units) {
  const neg = units < 0n;
  const abs = neg ? -units : units;
  let frac = (abs % UNIT).toString().padStart(UNIT_DIGITS, '0');
  while (frac.length > 2 && frac.endsWith('0')) frac = frac.slice(0, -1);
  return `${neg ? '-' : ''}${abs / UNIT}.${frac}`;
}

const unitsNumber = (units) => Number(unitsText(units));

// The P&L of a round trip: gross = (exit - entry) x point value x
// contracts, signed for the direction; fees = fee per side x 2 x contracts;
// net = gross - fees. Numbers in the currency, exact to 1/10000; null when
// a price or the contracts are missing or not numbers.
export function tradePnl({ entry, exit, contracts, direction, pointValue, tickSize, feePerSide }) {
  const gross = direction === 'short' ? moveUnits(exit, entry, pointValue, contracts) : moveUnits(entry, exit, pointValue, contracts);
  if (gross === null) return null;
  const fee = decimal(feePerSide ?? 0);
  const c = decimal(contracts);
  const fees = fee ? 2n * c[0] * toUnits(fee) : 0n;
  const ticks = tickSize ? ticksBetween(entry, exit, tickSize) : null;
  return {
    gross: unitsNumber(gross),
    fees: unitsNumber(fees),
    net: unitsNumber(gross - fees),
    netText: unitsText(gross - fees),
    ticks: ticks === null ? null : Number(direction === 'short' ? -ticks : ticks),
  };
}

// The money at risk to a stop: |entry - stop| x point value x contracts,
// plus the fees of both sides.
export function stopRisk({ entry, stop, contracts, pointValue, feePerSide }) {
  const move = moveUnits(stop, entry, pointValue, contracts);
  if (move === null) return null;
  const fee = decimal(feePerSide ?? 0);
  const c = decimal(contracts);
  const fees = fee ? 2n * c[0] * toUnits(fee) : 0n;
  const risk = (move < 0n ? -move : move) + fees;
  return { risk: unitsNumber(risk), riskText: unitsText(risk) };
}

// The instrument of a trade's text: its root as the table keys it, found
// also behind a month code and year ("MNQZ5", "mnq z25", "ESH26").
export function findRoot(text, roots) {
  const t = String(text || '').trim().toUpperCase().replace(/\s+/g, '');
  if (!t) return null;
  if (roots.has(t)) return t;
  const m = /^([A-Z0-9]+?)[FGHJKMNQUVXZ]\d{1,2}$/.exec(t);
  return m && roots.has(m[1]) ? m[1] : null;
}

// Treasury futures are quoted in 32nds of a point: "110'16" is 110 16/32,
// "110'16.5" (or "110-165", the third digit a quarter of a 32nd: 0, 2, 5,
// 7) is 110 16.5/32, "110-16" the same as "110'16".
const THIRTY_SECONDS = new Set(['ZB', 'UB', 'ZN', 'ZF', 'ZT', 'TN']);
export const quotedIn32nds = (root) => THIRTY_SECONDS.has(String(root || '').toUpperCase());

const QUARTER_DIGITS = { 0: 0n, 2: 1n, 5: 2n, 7: 3n };

// The decimal text of a price typed in 32nds ("110'16.5" -> "110.515625"),
// a plain decimal as it is, null for anything else.
export function parse32nds(text) {
  const t = String(text ?? '').trim();
  if (decimal(t)) return t;
  const m = /^(-?)(\d+)['-](\d{1,2})(?:\.(\d+)|(\d))?$/.exec(t);
  if (!m) return null;
  // The price in 128ths: 32nds x 4 plus the quarters.
  let quarters = 0n;
  if (m[4] !== undefined) {
    const frac = decimal(`0.${m[4]}`);
    const q = frac[0] * 4n;
    if (q % pow10(frac[1]) !== 0n) return null;
    quarters = q / pow10(frac[1]);
  } else if (m[5] !== undefined) {
    if (!(m[5] in QUARTER_DIGITS)) return null;
    quarters = QUARTER_DIGITS[m[5]];
  }
  const n32 = BigInt(m[3]);
  if (n32 > 31n) return null;
  const total = BigInt(m[2]) * 128n + n32 * 4n + quarters;
  // 1/128 = 0.0078125: seven places hold every such price exactly.
  const digits = (total * pow10(7)) / 128n;
  return unitsTextOf(m[1] === '-' ? -digits : digits, 7);
}

// A decimal with `scale` places, trailing zeros dropped: 1105156250n, 7 ->
// "110.515625".
function unitsTextOf(digits, scale) {
  const neg = digits < 0n;
  const abs = neg ? -digits : digits;
  const whole = abs / pow10(scale);
  let frac = (abs % pow10(scale)).toString().padStart(scale, '0').replace(/0+$/, '');
  return `${neg ? '-' : ''}${whole}${frac ? `.${frac}` : ''}`;
}

// A price in the 32nds form ("110'16", "110'16.5", "110'16.25"); null when
// it is not on the grid of quarter 32nds.
export function format32nds(value) {
  const d = decimal(value);
  if (!d) return null;
  const [digits, scale] = d;
  const neg = digits < 0n;
  const abs = neg ? -digits : digits;
  const q = abs * 128n;
  if (q % pow10(scale) !== 0n) return null;
  const quarters = q / pow10(scale);
  const whole = quarters / 128n;
  const rest = quarters % 128n;
  const n32 = rest / 4n;
  const part = ['', '.25', '.5', '.75'][Number(rest % 4n)];
  return `${neg ? '-' : ''}${whole}'${n32.toString().padStart(2, '0')}${part}`;
}

// Whether a stop is on the wrong side of the entry: above a long's entry,
// below a short's (a stop at the entry risks nothing and is not). null when
// a price is missing.
export function stopOnWrongSide({ entry, stop, direction }) {
  const a = decimal(entry), b = decimal(stop);
  if (!a || !b) return null;
  const s = Math.max(a[1], b[1]);
  const diff = b[0] * pow10(s - b[1]) - a[0] * pow10(s - a[1]);
  return direction === 'short' ? diff < 0n : diff > 0n;
}
