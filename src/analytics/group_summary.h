// The figures of a group of trades (one model, one direction, one report
// row): the aggregate columns and the ratios derived from them. Shared by the
// statistics and the breakdown report, so both count and round alike.
#pragma once

#include <string_view>

#include "common/json_text.h"

namespace kovra {

// Counts of a group: winners and losers by the sign of pnl; breakeven are the
// zero trades only (the outcome field plays no part in a group).
inline constexpr std::string_view GROUP_COUNTS =
    "COUNT(*) AS total_trades, "
    "SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END) AS wins, "
    "SUM(CASE WHEN pnl < 0 THEN 1 ELSE 0 END) AS losses, "
    "SUM(CASE WHEN pnl = 0 THEN 1 ELSE 0 END) AS breakeven, ";

// Keys common to the overall and the group summaries, in report order; the
// means over a condition are null when no selected trade meets it.
inline constexpr std::string_view COMMON_AGGREGATES =
    "ROUND(SUM(pnl), 2) AS total_pnl, "
    "ROUND(AVG(pnl), 2) AS avg_pnl, "
    "ROUND(MAX(pnl), 2) AS best_trade, "
    "ROUND(MIN(pnl), 2) AS worst_trade, "
    "ROUND(SUM(risk_amount), 2) AS total_risked, "
    "ROUND(AVG(CASE WHEN pnl > 0 THEN pnl END), 2) AS avg_win, "
    "ROUND(AVG(CASE WHEN pnl < 0 THEN pnl END), 2) AS avg_loss, ";

// Unrounded; 0 rather than null without winners or losers.
inline constexpr std::string_view GROSS_AGGREGATES =
    "COALESCE(SUM(CASE WHEN pnl > 0 THEN pnl END), 0) AS gross_profit, "
    "COALESCE(SUM(CASE WHEN pnl < 0 THEN -pnl END), 0) AS gross_loss, ";

inline constexpr std::string_view RR_AGGREGATES =
    "ROUND(AVG(CASE WHEN pnl > 0 AND risk_amount > 0 THEN pnl * 1.0 / risk_amount END), 2) AS avg_win_rr, "
    "ROUND(AVG(CASE WHEN pnl < 0 AND risk_amount > 0 THEN pnl * 1.0 / risk_amount END), 2) AS avg_loss_rr ";

// wins / total_trades x 100 to one place; the integer 0 without trades.
Json win_rate(const Json& row);

// Adds "win_rate", "reward_risk", "profit_factor" and "expectancy" to a row
// of GROUP_COUNTS, COMMON_AGGREGATES and GROSS_AGGREGATES.
void add_group_ratios(Json& row);

}  // namespace kovra
