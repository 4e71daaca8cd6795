// The cumulative R-multiple curve: trade by trade, in curve order, the
// running sum of pnl / risk_amount over the trades with a risk above 0.
// Read-only.
#include <string>

#include "analytics/analytics.h"
#include "analytics/range_plan.h"
#include "common/values.h"
#include "store/store.h"

namespace kovra {

void r_curve(const Ctx& ctx, const Input& in, Response& res) {
  SQLite::Database db = get_db(ctx.db_path);
  TradeRange range = requested_range(db, in);
  SQLite::Statement stmt(db, "SELECT date, COALESCE(time, ''), pnl, risk_amount FROM " + trades_source(db, range) +
                                 range_where(range) + std::string(CURVE_ORDER));
  bind_range(stmt, range);
  Json points = Json::array();
  std::int64_t unrisked = 0;
  double cumulative = 0.0;  // plain running sum, rounded only when emitted
  while (stmt.executeStep()) {
    double risk = stmt.getColumn(3).getDouble();
    if (!(risk > 0.0)) {
      ++unrisked;
      continue;
    }
    double r = stmt.getColumn(2).getDouble() / risk;
    cumulative += r;
    points.push_back({{"date", stmt.getColumn(0).getString()},
                      {"time", stmt.getColumn(1).getString()},
                      {"r", round_to(r, 2)},
                      {"cumulative", round_to(cumulative, 2)}});
  }
  send_json(res, {{"points", std::move(points)}, {"unrisked", unrisked}, {"all_accounts", range.scope_is_all()}});
}

}  // namespace kovra
