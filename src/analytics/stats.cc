// The statistics report: overall summary with runs, per model, per direction,
// weekly and monthly results. Read-only; recomputed on every request.
#include <optional>
#include <string>

#include "analytics/analytics.h"
#include "analytics/group_summary.h"
#include "analytics/range_plan.h"
#include "common/values.h"
#include "store/store.h"

namespace kovra {
namespace {

// Scope, date range and the index chosen for them, shared by every query of
// one report.
struct Selection {
  TradeRange range;
  std::string source;  // the FROM clause

  std::string from_where() const { return " FROM " + source + range_where(range); }
  int bind(SQLite::Statement& stmt) const { return bind_range(stmt, range); }
};

Json query_row(SQLite::Database& db, const std::string& sql, const Selection& sel,
               const std::optional<std::string>& group_value = std::nullopt) {
  SQLite::Statement stmt(db, sql);
  int next = sel.bind(stmt);
  if (group_value) stmt.bind(next, *group_value);
  stmt.executeStep();
  return row_to_dict(stmt);
}

// Longest runs of winners and losers in date, then time order (untimed trades
// of a day first). A zero trade breaks any run.
std::pair<std::int64_t, std::int64_t> longest_runs(SQLite::Database& db, const Selection& sel) {
  SQLite::Statement stmt(db, "SELECT pnl" + sel.from_where() + " ORDER BY date, time");
  sel.bind(stmt);
  int previous = 0;
  std::int64_t run = 0, max_win = 0, max_loss = 0;
  while (stmt.executeStep()) {
    double pnl = stmt.getColumn(0).getDouble();
    int kind = pnl > 0 ? 1 : (pnl < 0 ? -1 : 0);
    run = (kind != 0 && kind == previous) ? run + 1 : 1;
    previous = kind;
    if (kind == 1) max_win = std::max(max_win, run);
    if (kind == -1) max_loss = std::max(max_loss, run);
  }
  return {max_win, max_loss};
}

Json overall_summary(SQLite::Database& db, const Selection& sel) {
  std::string sql =
      "SELECT COUNT(*) AS total_trades, "
      "SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END) AS wins, "
      "SUM(CASE WHEN pnl < 0 THEN 1 ELSE 0 END) AS losses, "
      "SUM(CASE WHEN pnl = 0 OR outcome = 'breakeven' THEN 1 ELSE 0 END) AS breakeven, " +
      std::string(COMMON_AGGREGATES) + "ROUND(AVG(risk_amount), 2) AS avg_risk, " + std::string(RR_AGGREGATES) +
      sel.from_where();
  Json row = query_row(db, sql, sel);
  row["win_rate"] = win_rate(row);
  auto [max_win, max_loss] = longest_runs(db, sel);
  row["max_win_streak"] = max_win;
  row["max_loss_streak"] = max_loss;
  return row;
}

// One group summary; `column` is a fixed column name, never request input.
Json group_summary(SQLite::Database& db, const Selection& sel, std::string_view column, const std::string& value) {
  std::string sql = "SELECT " + std::string(GROUP_COUNTS) + std::string(COMMON_AGGREGATES) +
                    std::string(GROSS_AGGREGATES) + std::string(RR_AGGREGATES) + sel.from_where() + " AND " +
                    std::string(column) + " = ?";
  Json row = query_row(db, sql, sel, value);
  add_group_ratios(row);
  return row;
}

Json model_stats(SQLite::Database& db, const Selection& sel, const std::string& model) {
  return group_summary(db, sel, "model_type", model);
}

Json dir_stats(SQLite::Database& db, const Selection& sel, const std::string& direction) {
  Json row = group_summary(db, sel, "direction", direction);
  row["total"] = row["total_trades"];
  row["pnl"] = row["total_pnl"];
  return row;
}

// Rows per label of a strftime format; a date the database cannot read has
// a null label, and NULL sorts first.
Json period_rows(SQLite::Database& db, const Selection& sel, const std::string& select) {
  SQLite::Statement stmt(db, "SELECT " + select + ", ROUND(SUM(pnl), 2) AS pnl, COUNT(*) AS trades" + sel.from_where() +
                                 " GROUP BY 1 ORDER BY 1");
  sel.bind(stmt);
  return rows_to_list(stmt);
}

}  // namespace

void stats(const Ctx& ctx, const Input& in, Response& res) {
  SQLite::Database db = get_db(ctx.db_path);
  Selection sel;
  sel.range = requested_range(db, in);
  sel.source = trades_source(db, sel.range);

  Json out = Json::object();
  out["overall"] = overall_summary(db, sel);
  out["long"] = dir_stats(db, sel, "long");
  out["short"] = dir_stats(db, sel, "short");
  out["weekly"] = period_rows(db, sel, "strftime('%Y-W%W', date) AS week, MIN(date) AS week_start");
  out["monthly"] = period_rows(db, sel, "strftime('%Y-%m', date) AS month");
  out["continuation"] = model_stats(db, sel, "continuation");
  out["reversal"] = model_stats(db, sel, "reversal");
  out["all_accounts"] = sel.range.scope_is_all();
  send_json(res, out);
}

}  // namespace kovra
