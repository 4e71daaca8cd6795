// The breakdown report: the figures of the trades in a range per instrument,
// weekday, hour, tag, model, direction, month, R-multiple or contracts, one
// row per key. Read-only; recomputed on every request, one query per answer.
#include <string>

#include "analytics/analytics.h"
#include "analytics/group_summary.h"
#include "analytics/range_plan.h"
#include "store/store.h"
#include "store/trade_groups.h"

namespace kovra {
namespace {

// The mean R over the trades with a risk above 0, as the listing's "rr" is
// taken, but from the exact quotients.
constexpr std::string_view AVG_R = "ROUND(AVG(CASE WHEN risk_amount > 0 THEN pnl * 1.0 / risk_amount END), 2) AS avg_r ";

// Report keys and the group-summary columns they come from.
constexpr std::pair<const char*, const char*> ROW_KEYS[] = {
    {"key", "key"},
    {"trades", "total_trades"},
    {"wins", "wins"},
    {"losses", "losses"},
    {"breakeven", "breakeven"},
    {"win_rate", "win_rate"},
    {"net_pnl", "total_pnl"},
    {"gross_profit", "gross_profit"},
    {"gross_loss", "gross_loss"},
    {"avg_win", "avg_win"},
    {"avg_loss", "avg_loss"},
    {"profit_factor", "profit_factor"},
    {"expectancy", "expectancy"},
    {"avg_r", "avg_r"},
    {"best", "best_trade"},
    {"worst", "worst_trade"},
};

Json report_row(Json summary) {
  add_group_ratios(summary);
  Json row = Json::object();
  for (const auto& [key, column] : ROW_KEYS) row[key] = std::move(summary[column]);
  return row;
}

}  // namespace

void reports(const Ctx& ctx, const Input& in, Response& res) {
  const std::string name = in.query("group").value_or("");
  const TradeGroup* group = find_trade_group(name);
  if (!group) return send_error(res, 400, "Invalid group");

  SQLite::Database db = get_db(ctx.db_path);
  if (name == "tag") register_tag_functions(db);
  TradeRange range = requested_range(db, in);
  std::string sql = "SELECT " + group->select_key + " AS key, " + std::string(GROUP_COUNTS) +
                    std::string(COMMON_AGGREGATES) + std::string(GROSS_AGGREGATES) + std::string(AVG_R) + " FROM " +
                    trades_source(db, range) + group->join + range_where(range) + " GROUP BY " + group->group_by +
                    " ORDER BY " + group->order_by;
  SQLite::Statement stmt(db, sql);
  bind_range(stmt, range);

  Json rows = Json::array();
  std::int64_t unkeyed = 0;
  while (stmt.executeStep()) {
    if (group->drop_unkeyed && stmt.getColumn(0).isNull()) {
      unkeyed += stmt.getColumn(1).getInt64();
      continue;
    }
    rows.push_back(report_row(row_to_dict(stmt)));
  }
  Json out = {{"group", name}, {"rows", std::move(rows)}};
  if (name == "hour") out["untimed"] = unkeyed;
  send_json(res, out);
}

}  // namespace kovra
