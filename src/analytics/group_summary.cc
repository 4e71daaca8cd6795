/*
 * Derives the ratios of a group row from its counts, means and gross sums and writes them back
 * into the same row. The win rate is stored first, because the expectancy reads that rounded value
 * back. Counts and means may be null, but gross_profit and gross_loss must hold numbers.
 */
#include "analytics/group_summary.h"

#include <cmath>
#include <cstdint>

#include "common/values.h"

namespace kovra {
namespace {

std::int64_t count_or_zero(const Json& v) { return v.is_number() ? v.get<std::int64_t>() : 0; }

double abs_or(const Json& v, double fallback) {
  if (!v.is_number()) return fallback;
  double a = std::fabs(v.get<double>());
  return a == 0.0 ? fallback : a;
}

}  // namespace

Json win_rate(const Json& row) {
  std::int64_t total = count_or_zero(row["total_trades"]);
  if (total == 0) return 0;
  return round_to(static_cast<double>(count_or_zero(row["wins"])) / static_cast<double>(total) * 100.0, 1);
}

void add_group_ratios(Json& row) {
  row["win_rate"] = win_rate(row);
  // A missing or zero mean loss counts as 1, so the ratios never divide by 0.
  double w = abs_or(row["avg_win"], 0.0);
  double l = abs_or(row["avg_loss"], 1.0);
  row["reward_risk"] = round_to(w / l, 2);

  double gp = row["gross_profit"].get<double>();
  double gl = row["gross_loss"].get<double>();
  // Without losers there is no quotient: 0 if nothing was won either, otherwise the fixed 999.99.
  if (gl > 0)
    row["profit_factor"] = round_to(gp / gl, 2);
  else if (gp == 0)
    row["profit_factor"] = 0;
  else
    row["profit_factor"] = 999.99;

  // A rate of 60.0 with means of 200 and 100 gives 0.6 x 200 - 0.4 x 100 = 80.
  if (count_or_zero(row["total_trades"]) > 0) {
    double r = row["win_rate"].get<double>();
    row["expectancy"] = round_to((r / 100.0) * w - ((100.0 - r) / 100.0) * l, 2);
  } else {
    row["expectancy"] = 0;
  }
}

}  // namespace kovra
