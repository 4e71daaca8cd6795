// The desk's words for rule, account kind and drawdown mode keys.
export const RULE_NAMES = { max_drawdown: 'Max drawdown', daily_loss_limit: 'Daily loss limit', consistency: 'Consistency' };
export const KIND_NAMES = { personal: 'Personal', evaluation: 'Evaluation', funded: 'Funded' };
export const MODE_NAMES = { static: 'Static', end_of_day: 'End-of-day trailing', trade_close: 'Trailing on each closed trade' };
