// The trade form's money from prices, worked out by hand for the contracts
// whose ticks and point values trip binary arithmetic (platform fact sheet:
// 6E's 0.00005 tick, ZN's 1/64, GC's 0.1, micro and E-mini point values).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tradePnl, stopRisk, tickDecimals, findRoot } from '../../static/js/trade-form/contract_math.js';

test('P&L from entry, exit and contracts, with both sides of the fees', () => {
  const cases = [
    // root, direction, entry, exit, contracts, tick, point value, fee per side, gross, fees, net, ticks
    ['MNQ', 'long', '21500.25', '21512.75', '2', 0.25, 2, 0.52, 50, 2.08, 47.92, 50],
    ['MES', 'short', '6092.75', '6089', '3', 0.25, 5, 0.91, 56.25, 5.46, 50.79, 15],
    ['CL', 'long', '71.23', '71.05', '1', 0.01, 1000, 2.25, -180, 4.5, -184.5, -18],
    ['GC', 'short', '2650.3', '2645.1', '2', 0.1, 100, 2.4, 1040, 9.6, 1030.4, 52],
    ['ZN', 'long', '110.515625', '110.59375', '1', 1 / 64, 1000, 1.1, 78.125, 2.2, 75.925, 5],
    ['6E', 'long', '1.08465', '1.08515', '2', 0.00005, 125000, 1.62, 125, 6.48, 118.52, 10],
    ['6E', 'short', '1.08515', '1.08465', '1', 0.00005, 125000, 0, 62.5, 0, 62.5, 10],
    ['MNQ', 'long', '21500', '21500.1', '1', 0.25, 2, 0, 0.2, 0, 0.2, null],  // off the tick grid
  ];
  for (const [rootSym, direction, entry, exit, contracts, tickSize, pointValue, feePerSide, gross, fees, net, ticks] of cases) {
    const r = tradePnl({ entry, exit, contracts, direction, pointValue, tickSize, feePerSide });
    assert.deepEqual([r.gross, r.fees, r.net, r.ticks], [gross, fees, net, ticks], `${rootSym} ${direction} ${entry} -> ${exit}`);
  }
  assert.equal(tradePnl({ entry: '110.515625', exit: '110.59375', contracts: '1', direction: 'long', pointValue: 1000 }).netText, '78.125');
  for (const missing of [{ entry: '' }, { exit: 'abc' }, { contracts: '' }, { contracts: '1.5' }]) {
    assert.equal(tradePnl({ entry: '1', exit: '2', contracts: '1', direction: 'long', pointValue: 50, ...missing }), null, JSON.stringify(missing));
  }
});

test('risk to a stop price, with the fees', () => {
  const cases = [
    ['MNQ long', { entry: '21500.25', stop: '21490.25', contracts: '2', pointValue: 2, feePerSide: 0.52 }, 42.08],
    ['MNQ short', { entry: '21500.25', stop: '21510.25', contracts: '2', pointValue: 2, feePerSide: 0.52 }, 42.08],
    ['ZN', { entry: '110.515625', stop: '110.453125', contracts: '1', pointValue: 1000, feePerSide: 1.1 }, 64.7],
    ['6E', { entry: '1.08465', stop: '1.08415', contracts: '3', pointValue: 125000, feePerSide: 0 }, 187.5],
    ['CL', { entry: '71.23', stop: '71.03', contracts: '1', pointValue: 1000 }, 200],
  ];
  for (const [name, input, risk] of cases) assert.equal(stopRisk(input).risk, risk, name);
  assert.equal(stopRisk({ entry: '1', stop: '', contracts: '1', pointValue: 5 }), null);
});

test('tick decimals and roots behind contract names', () => {
  assert.deepEqual([0.25, 0.00005, 1 / 64, 1, 5, 0.0000005, 0.1, '0.010'].map(tickDecimals), [2, 5, 6, 0, 0, 7, 1, 2]);
  const roots = new Set(['MNQ', 'MES', 'ES', 'M2K', '6E', 'ZN']);
  const cases = [['MNQ', 'MNQ'], [' mnq ', 'MNQ'], ['MNQZ5', 'MNQ'], ['ESH26', 'ES'], ['M2KZ5', 'M2K'], ['6EM6', '6E'],
    ['zn u25', 'ZN'], ['NQ', null], ['ESZ', null], ['', null]];
  for (const [text, want] of cases) assert.equal(findRoot(text, roots), want, text);
});

test('prices in 32nds for the roots quoted that way, read and shown', async () => {
  const { parse32nds, format32nds, quotedIn32nds, stopOnWrongSide, tradePnl } = await import('../../static/js/trade-form/contract_math.js');
  const cases = [
    // typed, decimal, shown
    ["110'16", '110.5', "110'16"],
    ["110'16.5", '110.515625', "110'16.5"],
    ['110-16', '110.5', "110'16"],
    ['126-165', '126.515625', "126'16.5"],
    ["110'00", '110', "110'00"],
    ["110'31.75", '110.9921875', "110'31.75"],
    ["110'04.25", '110.1328125', "110'04.25"],
    ['110.515625', '110.515625', "110'16.5"],
  ];
  for (const [typed, value, shown] of cases) {
    assert.equal(parse32nds(typed), value, typed);
    assert.equal(format32nds(value), shown, value);
  }
  for (const bad of ["110'32", "110'16.3", '110-163', "110'", 'abc', '']) assert.equal(parse32nds(bad), null, bad);
  assert.equal(format32nds('110.51'), null);
  assert.ok(quotedIn32nds('ZN') && quotedIn32nds('zb') && !quotedIn32nds('ES'));
  // ZN long 1 from 110'16 to 110'21.5: 5.5/32 x $1,000 = $171.875.
  assert.equal(tradePnl({ entry: parse32nds("110'16"), exit: parse32nds("110'21.5"), contracts: '1', direction: 'long', pointValue: 1000 }).gross, 171.875);
  const sides = [
    ['long', '100', '99', false], ['long', '100', '101', true], ['short', '100', '101', false],
    ['short', '100', '99', true], ['long', '100', '100', false],
  ];
  for (const [direction, entry, stop, wrong] of sides) assert.equal(stopOnWrongSide({ entry, stop, direction }), wrong, `${direction} ${entry} stop ${stop}`);
});
