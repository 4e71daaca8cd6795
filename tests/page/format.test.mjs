// The page's figures as it writes them, whatever the locale of the engine:
// thousands separators always, the decimals of each kind of figure, and a
// dash for a figure that is missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { money, signed, plain, pct, rMult, ratio, price, bytesText, parseIso, isoDate, fillTime } from '../../static/js/core/format.js';

test('every kind of figure, grouped by thousands with an explicit locale', () => {
  const cases = [
    [money, [1234567.891], '1,234,567.89'],
    [money, [-12500], '-12,500.00'],
    [signed, [1250.5], '+1,250.50'],
    [signed, [-12500], '−12,500.00'],
    [signed, [0], '0.00'],
    [plain, [25080.75], '25,080.75'],
    [plain, [1000], '1,000'],
    [pct, [66.666], '66.7%'],
    [pct, [1234.56], '1,234.6%'],
    [rMult, [2.5], '+2.50R'],
    [rMult, [-1234.5], '−1,234.50R'],
    [ratio, [1500], '1,500.00'],
    // A price shows its tick's decimals; an unknown tick shows it as entered.
    [price, [25080.75, 2], '25,080.75'],
    [price, [25100, 2], '25,100.00'],
    [price, [1.0847, 5], '1.08470'],
    [price, [110.515625, 6], '110.515625'],
    [price, [2650.3, 1], '2,650.3'],
    [price, [25080.75, null], '25,080.75'],
    [bytesText, [999], '999 bytes'],
    [bytesText, [1500000], '1.5 MB'],
    [bytesText, [12345678901], '12 GB'],
  ];
  for (const [fn, args, want] of cases) assert.equal(fn(...args), want, `${fn.name}(${args.join(', ')})`);
  for (const fn of [money, signed, plain, pct, rMult, ratio, bytesText]) {
    for (const missing of [null, undefined, NaN, Infinity, '12']) assert.equal(fn(missing), '—', `${fn.name}(${missing})`);
  }
  assert.equal(price(null, 2), '—');
});

test('dates: an ISO date reads and writes back as it was; other forms are no date', () => {
  assert.equal(isoDate(parseIso('2024-02-29')), '2024-02-29');
  for (const bad of ['', '2024-2-9', '24-02-29', 'tomorrow', null]) assert.equal(parseIso(bad), null, String(bad));
});

test('a fill time reads as a date and a clock, saying UTC where the file stated the zone', () => {
  const cases = [
    ['2026-06-11T15:00:00.000Z', '2026-06-11 15:00:00 UTC'],
    ['2026-06-11T15:00:00.250Z', '2026-06-11 15:00:00.250 UTC'],
    ['2026-06-11 09:30:05', '2026-06-11 09:30:05'],
    ['2026-06-11 09:30:05.000', '2026-06-11 09:30:05'],
    ['06/11/2026 9:30 AM', '06/11/2026 9:30 AM'],
    ['', ''],
    [null, ''],
  ];
  for (const [text, shown] of cases) assert.equal(fillTime(text), shown, String(text));
});
