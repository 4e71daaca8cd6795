// Every figure, date and time as the page writes it. Free of the document,
// so that the unit tests import it as it is.

export const pad2 = (n) => String(n).padStart(2, '0');
export const isoDate = (d) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
export const today = () => isoDate(new Date());
export const parseIso = (s) => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s || '');
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
};

// One explicit locale, grouping always on: the window's engine runs under
// the C locale, where a format without a locale has no thousands
// separators, and figures must read the same in the window and in every
// browser. Every figure of the page goes through these.
export const LOCALE = 'en-US';
const formats = new Map();
// The format with exactly `places` decimals, made once.
function decimals(places) {
  if (!formats.has(places)) formats.set(places, new Intl.NumberFormat(LOCALE, { minimumFractionDigits: places, maximumFractionDigits: places, useGrouping: true }));
  return formats.get(places);
}
export const moneyFmt = decimals(2);
export const numFmt = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 6, useGrouping: true });
export const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const sign = (v) => (v > 0 ? '+' : v < 0 ? '−' : '');
export const money = (v) => (isNum(v) ? moneyFmt.format(v) : '—');
export const signed = (v) => (isNum(v) ? sign(v) + moneyFmt.format(Math.abs(v)) : '—');
export const plain = (v) => (isNum(v) ? numFmt.format(v) : '—');
export const fixed = (v, places) => (isNum(v) ? decimals(places).format(v) : '—');
export const pct = (v) => (isNum(v) ? `${decimals(1).format(v)}%` : '—');
export const rMult = (v) => (isNum(v) ? `${sign(v)}${decimals(2).format(Math.abs(v))}R` : '—');
export const ratio = (v) => fixed(v, 2);
// A profit factor of a group without a losing trade has no quotient: the
// answer's stand-in value (999.99) is not shown as a figure.
export const profitFactor = (v, row) => (row && row.gross_loss === 0 && row.gross_profit > 0 ? 'no losses' : ratio(v));
// A price with the decimals of its instrument's tick ("21,502.00" beside
// "6,092.75"); without a known tick, as entered.
export const price = (v, places) => (!isNum(v) ? '—' : places === null || places === undefined || places > 12 ? plain(v) : fixed(v, places));
// A fill's time as a trader reads it: "2026-06-11 15:00:00 UTC" for an
// instant the file stated with its zone, the file's own clock otherwise;
// milliseconds only where they are not zero. Text of another form is shown
// as it is.
export function fillTime(text) {
  const m = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(\.\d+)?(Z)?$/.exec(text || '');
  if (!m) return text || '';
  const ms = m[3] && !/^\.0+$/.test(m[3]) ? m[3] : '';
  return `${m[1]} ${m[2]}${ms}${m[4] ? ' UTC' : ''}`;
}
export const tone = (v) => (isNum(v) ? (v > 0 ? 'pos' : v < 0 ? 'neg' : 'flat') : '');
export const cap = (s) => (s ? s[0].toUpperCase() + s.slice(1) : '');

export function splitTags(text) {
  return String(text || '').split(',').map((t) => t.trim()).filter(Boolean);
}

export const bytesText = (n) => {
  if (!isNum(n)) return '—';
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  let v = n;
  while (v >= 1000 && i < units.length - 1) { v /= 1000; i += 1; }
  return i === 0 ? `${plain(v)} bytes` : `${fixed(v, v < 10 ? 1 : 0)} ${units[i]}`;
};
