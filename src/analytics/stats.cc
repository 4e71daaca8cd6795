// The statistics report: overall summary with runs, per model, per direction,
// weekly and monthly results. Read-only; recomputed on every request.
#include <cmath>
#include <optional>
#include <string>

#include "analytics/analytics.h"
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

// Keys common to the overall and the group summaries, in report order; the
// means over a condition are null when no selected trade meets it.
constexpr std::string_view COMMON_AGGREGATES =
    "ROUND(SUM(pnl), 2) AS total_pnl, "
    "ROUND(AVG(pnl), 2) AS avg_pnl, "
    "ROUND(MAX(pnl), 2) AS best_trade, "
    "ROUND(MIN(pnl), 2) AS worst_trade, "
    "ROUND(SUM(risk_amount), 2) AS total_risked, "
    "ROUND(AVG(CASE WHEN pnl > 0 THEN pnl END), 2) AS avg_win, "
    "ROUND(AVG(CASE WHEN pnl < 0 THEN pnl END), 2) AS avg_loss, ";

constexpr std::string_view RR_AGGREGATES =
    "ROUND(AVG(CASE WHEN pnl > 0 AND risk_amount > 0 THEN pnl * 1.0 / risk_amount END), 2) AS avg_win_rr, "
    "ROUND(AVG(CASE WHEN pnl < 0 AND risk_amount > 0 THEN pnl * 1.0 / risk_amount END), 2) AS avg_loss_rr ";

Json query_row(SQLite::Database& db, const std::string& sql, const Selection& sel,
               const std::optional<std::string>& group_value = std::nullopt) {
  SQLite::Statement stmt(db, sql);
  int next = sel.bind(stmt);
  if (group_value) stmt.bind(next, *group_value);
  stmt.executeStep();
  return row_to_dict(stmt);
}

std::int64_t count_or_zero(const Json& v) { return v.is_number() ? v.get<std::int64_t>() : 0; }

// wins / total x 100 to one place; the integer 0 when there is no trade.
Json win_rate(const Json& row) {
  std::int64_t total = count_or_zero(row["total_trades"]);
  if (total == 0) return 0;
  return round_to(static_cast<double>(count_or_zero(row["wins"])) / static_cast<double>(total) * 100.0, 1);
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

double abs_or(const Json& v, double fallback) {
  if (!v.is_number()) return fallback;
  double a = std::fabs(v.get<double>());
  return a == 0.0 ? fallback : a;
}

// One group summary; `column` is a fixed column name, never request input.
Json group_summary(SQLite::Database& db, const Selection& sel, std::string_view column, const std::string& value) {
  std::string sql =
      "SELECT COUNT(*) AS total_trades, "
      "SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END) AS wins, "
      "SUM(CASE WHEN pnl < 0 THEN 1 ELSE 0 END) AS losses, "
      "SUM(CASE WHEN pnl = 0 THEN 1 ELSE 0 END) AS breakeven, " +
      std::string(COMMON_AGGREGATES) +
      "COALESCE(SUM(CASE WHEN pnl > 0 THEN pnl END), 0) AS gross_profit, "
      "COALESCE(SUM(CASE WHEN pnl < 0 THEN -pnl END), 0) AS gross_loss, " +
      std::string(RR_AGGREGATES) + sel.from_where() + " AND " + std::string(column) + " = ?";
  Json row = query_row(db, sql, sel, value);

  row["win_rate"] = win_rate(row);
  // A missing or zero mean loss counts as 1, so the ratios never divide by 0.
  double w = abs_or(row["avg_win"], 0.0);
  double l = abs_or(row["avg_loss"], 1.0);
  row["reward_risk"] = round_to(w / l, 2);

  double gp = row["gross_profit"].get<double>();
  double gl = row["gross_loss"].get<double>();
  if (gl > 0)
    row["profit_factor"] = round_to(gp / gl, 2);
  else if (gp == 0)
    row["profit_factor"] = 0;
  else
    row["profit_factor"] = 999.99;

  if (count_or_zero(row["total_trades"]) > 0) {
    double r = row["win_rate"].get<double>();
    row["expectancy"] = round_to((r / 100.0) * w - ((100.0 - r) / 100.0) * l, 2);
  } else {
    row["expectancy"] = 0;
  }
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
  SQLite::Statement stmt(db, "SELECT " + select + ", ROUND(SUM(pnl), 2) AS pnl, COUNT(*) AS trades" +
                                 sel.from_where() + " GROUP BY 1 ORDER BY 1");
  sel.bind(stmt);
  return rows_to_list(stmt);
}

}  // namespace

void stats(const Ctx& ctx, const Input& in, Response& res) {
  SQLite::Database db = get_db(ctx.db_path);
  Selection sel;
  sel.range.all_accounts = in.query("all_accounts") == "1";
  if (!sel.range.all_accounts) sel.range.account_id = get_active_account_id(db);
  sel.range.condition = "date >= ? AND date <= ?";
  sel.range.low = in.query("from").value_or("2000-01-01");
  sel.range.high = in.query("to").value_or("2099-12-31");
  sel.source = trades_source(db, sel.range);

  Json out = Json::object();
  out["overall"] = overall_summary(db, sel);
  out["long"] = dir_stats(db, sel, "long");
  out["short"] = dir_stats(db, sel, "short");
  out["weekly"] = period_rows(db, sel, "strftime('%Y-W%W', date) AS week, MIN(date) AS week_start");
  out["monthly"] = period_rows(db, sel, "strftime('%Y-%m', date) AS month");
  out["continuation"] = model_stats(db, sel, "continuation");
  out["reversal"] = model_stats(db, sel, "reversal");
  out["all_accounts"] = sel.range.all_accounts;
  send_json(res, out);
}

}  // namespace kovra
