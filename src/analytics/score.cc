// The composite score of the active account: five axes from 0 to 100 and
// their weighted sum. Read-only.
#include <cmath>
#include <optional>
#include <string>

#include "analytics/analytics.h"
#include "analytics/range_plan.h"
#include "common/values.h"
#include "store/store.h"

namespace kovra {
namespace {

// Absorbs the nulls that SQL aggregates give when no trade meets their condition, such as avg_win
// without a winner.
double double_or(const Json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }

// Raw values are clamped; the bounds and the fixed special values stay
// whole numbers in the answer, computed values are rounded to one place.
Json axis(double raw) {
  if (raw < 0) return 0;
  if (raw > 100) return 100;
  return round_to(raw, 1);
}

// Mean pnl over its standard deviation, with a ratio of 0.5 earning the full 100. For 20 trades
// with total_pnl 200 and mean_square 1700, the mean is 10, the variance 1700 - 100 = 1600 and the
// ratio 10 / 40 = 0.25, which gives 50.
Json consistency(std::int64_t total, double total_pnl, double mean_square) {
  if (total < 10) return 50;
  double mean = total_pnl / static_cast<double>(total);
  if (mean <= 0) return 0;
  double variance = mean_square - mean * mean;
  // Equal results leave no spread, and rounding in total_pnl can push the difference just below
  // zero; either would break the division or the square root below.
  if (variance <= 0) return 50;
  return axis(((mean / std::sqrt(variance)) / 0.5) * 100.0);
}

}  // namespace

void kovra_score(const Ctx& ctx, const Input& in, Response& res) {
  SQLite::Database db = get_db(ctx.db_path);
  TradeFilter filter = requested_filter(db, in);
  std::optional<std::string> account_id;
  // An accounts list in the filter replaces the active account, so that is looked up only without
  // one.
  if (!filter.accounts) account_id = get_active_account_id(db);
  SQLite::Statement stmt(db,
                         "SELECT COUNT(*) AS total, "
                         "SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END) AS wins, "
                         "COALESCE(SUM(CASE WHEN pnl > 0 THEN pnl END), 0) AS gross_profit, "
                         "COALESCE(SUM(CASE WHEN pnl < 0 THEN -pnl END), 0) AS gross_loss, "
                         "ROUND(AVG(CASE WHEN pnl > 0 THEN pnl END), 2) AS avg_win, "
                         "ROUND(AVG(CASE WHEN pnl < 0 THEN ABS(pnl) END), 2) AS avg_loss, "
                         "ROUND(SUM(pnl), 2) AS total_pnl, "
                         "AVG(pnl * pnl) AS mean_square, "
                         "ROUND(MAX(pnl), 2) AS best, "
                         "ROUND(MIN(pnl), 2) AS worst "
                         "FROM trades WHERE " +
                             (filter.accounts ? filter.accounts_condition() : std::string("account_id = ?")) +
                             filter.conditions(true));
  // Parameters are bound in the order of the WHERE text: the scope first, then the filter's
  // conditions. Without an active account NULL is bound, which equals no account_id, so the total
  // is 0.
  int next = 1;
  if (filter.accounts)
    next = filter.bind_accounts(stmt, next);
  else if (account_id)
    stmt.bind(next++, *account_id);
  else
    stmt.bind(next++);
  // The flag must match the one given to conditions() above, or placeholders and values no longer
  // line up.
  filter.bind(stmt, next, true);
  // An aggregate query without GROUP BY yields one row even when no trade matches.
  stmt.executeStep();
  Json q = row_to_dict(stmt);

  static constexpr const char* AXES[] = {"win_rate", "risk_reward", "consistency", "profitability", "recovery"};
  static constexpr double WEIGHTS[] = {0.25, 0.25, 0.2, 0.2, 0.1};

  const std::int64_t total = q["total"].get<std::int64_t>();
  Json axes = Json::object();
  // Leaves before the win rate divides by total.
  if (total == 0) {
    for (const char* key : AXES) axes[key] = 0;
    send_json(res, Json{{"score", 0}, {"axes", axes}, {"total_trades", 0}});
    return;
  }

  const double wins = double_or(q["wins"], 0.0);
  const double a = double_or(q["avg_win"], 0.0);
  double b = double_or(q["avg_loss"], 0.0);
  if (b == 0) b = 1.0;  // never divide by a missing or zero mean loss
  const double best = double_or(q["best"], 0.0);
  const double w = std::fabs(double_or(q["worst"], 0.0));
  const double gp = q["gross_profit"].get<double>();
  const double gl = q["gross_loss"].get<double>();

  // A win rate of 70% earns the full 100, so 35 wins in 100 trades give 50.
  axes["win_rate"] = axis(((wins / static_cast<double>(total)) * 100.0 / 70.0) * 100.0);
  axes["risk_reward"] = axis(((a / b) / 3.0) * 100.0);
  axes["consistency"] = consistency(total, double_or(q["total_pnl"], 0.0), double_or(q["mean_square"], 0.0));
  // Without losses there is no ratio to take: any profit scores 100, breakeven trades alone 0.
  if (gl == 0)
    axes["profitability"] = gp > 0 ? 100 : 0;
  else
    axes["profitability"] = axis(((gp / gl) / 3.0) * 100.0);
  axes["recovery"] = w == 0 ? Json(80) : axis(((best / w) / 3.0) * 100.0);

  // The reported (rounded) axes are the ones weighted.
  NeumaierSum composite;
  // Weights pair with axes by position and add up to 1, which keeps the score within 0 to 100.
  // Axes of 50, 50, 50, 100 and 80 give 12.5 + 12.5 + 10 + 20 + 8 = 63.
  for (size_t i = 0; i < std::size(AXES); ++i) composite.add(WEIGHTS[i] * axes[AXES[i]].get<double>());

  Json out = Json::object();
  out["score"] = round_to(composite.value(), 1);
  out["axes"] = std::move(axes);
  out["total_trades"] = total;
  send_json(res, out);
}

}  // namespace kovra
