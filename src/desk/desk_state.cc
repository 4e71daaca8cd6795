/*
 * Replays an account's trades against its rules and reports the result as JSON. The caller feeds
 * add() with the trades in date order; a new date closes the day before it, and finish() closes
 * the last day before writing the figures. Balance, peak and best day carry over between days,
 * while the day's result, low and opening floor start afresh with each date. Amounts are summed
 * unrounded and rounded only on output.
 */
#include "desk/desk_state.h"

#include <algorithm>
#include <limits>

#include "common/values.h"

namespace kovra {
namespace {

Json money(double v) { return round_to(v, 2); }
Json share(double v) { return round_to(v, 4); }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The used share is clamped, so a loss against a profit target reads 0 and an overshoot reads 1.
// Null means no share can be given.
Json rule(bool holds, std::optional<double> used) {
  return {{"holds", holds}, {"used", used ? share(clamp01(*used)) : Json(nullptr)}};
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here, so
// has_rules_, rules_ and drawdown_on_ must be declared ahead of the flags computed from them.
// Every mode except "static" trails.
DeskTracker::DeskTracker(double starting_balance, double daily_loss_limit, const std::optional<AccountRules>& rules,
                         std::string today)
    : start_(starting_balance),
      daily_limit_(daily_loss_limit),
      has_rules_(rules.has_value()),
      rules_(rules.value_or(AccountRules{})),
      today_(std::move(today)),
      drawdown_on_(has_rules_ && rules_.max_drawdown > 0),
      trailing_(drawdown_on_ && rules_.drawdown_mode != "static"),
      trade_close_(drawdown_on_ && rules_.drawdown_mode == "trade_close"),
      balance_(starting_balance),
      peak_(starting_balance) {
  if (!has_rules_) rules_ = AccountRules{};  // no target, no consistency, every traded day counts
}

// Static: start - amount, fixed. Trailing: peak - amount, until the floor
// reaches the lock; a lock below the first floor holds it where it starts.
// Start 50,000, amount 2,000, lock 50,000: a peak of 52,500 gives 50,000.
double DeskTracker::floor_for(double peak) const {
  double first = start_ - rules_.max_drawdown;
  if (!trailing_) return first;
  double raw = peak - rules_.max_drawdown;
  // With start 50,000, amount 2,000 and lock 40,000, the inner max gives 48,000, so the floor
  // stays at 48,000 however high the peak goes.
  if (rules_.drawdown_lock > 0) return std::min(raw, std::max(rules_.drawdown_lock, first));
  return raw;
}

// The best day may be at most the given share of the total profit. It is
// judged once the target is reached (before that it only says how much more
// the total must grow); without a target, at every close.
bool DeskTracker::consistency_broken(double total) const {
  if (rules_.consistency_pct <= 0 || total <= 0 || best_pnl_ <= 0) return false;
  // Exactly the allowed share still holds: best day 1,200 at 50% of 2,400 compares 120,000 with
  // 120,000.
  return best_pnl_ * 100.0 > rules_.consistency_pct * total;
}

// Trades of one date must arrive together, since a date that comes back later would be counted as
// another day.
void DeskTracker::add(std::string_view date, double pnl) {
  if (!in_day_ || date != day_) {
    if (in_day_) close_day();
    in_day_ = true;
    day_.assign(date);
    // Fixed before the day's first trade is booked, so unless the mode is trade_close the day's
    // own gains do not lift the floor it is held to.
    day_floor_ = floor_for(peak_);
    day_pnl_ = 0.0;
    day_low_ = 0.0;
    day_drawdown_broken_ = false;
  }
  balance_ += pnl;
  day_pnl_ += pnl;
  // Results of +300, -500 and +100 give a low of -200, although the day ends at -100.
  day_low_ = std::min(day_low_, day_pnl_);
  if (!drawdown_on_) return;
  double floor = day_floor_;
  if (trade_close_) {
    // The peak rises before the floor is taken, so a winning trade moves the floor at once.
    peak_ = std::max(peak_, balance_);
    floor = floor_for(peak_);
  }
  // Touching the floor counts as breaking it, and later gains in the day do not undo that.
  if (balance_ <= floor) day_drawdown_broken_ = true;
}

void DeskTracker::close_day() {
  bool is_today = day_ == today_;
  // Today's gains are left out of the peak, so the floor reported for today is the one it opened
  // with.
  if (trailing_ && !trade_close_ && !is_today) peak_ = std::max(peak_, balance_);
  ++traded_days_;
  if (rules_.min_day_result <= 0 || day_pnl_ >= rules_.min_day_result) ++counted_days_;
  // On a tie the earlier day stays the best. This runs before the consistency check below, which
  // must include the day being closed.
  if (day_pnl_ > best_pnl_) {
    best_pnl_ = day_pnl_;
    best_date_ = day_;
  }
  if (is_today) {
    today_pnl_ = day_pnl_;
    today_low_ = day_low_;
  }

  std::vector<const char*> broken;
  if (day_drawdown_broken_) {
    drawdown_broken_ = true;
    broken.push_back("max_drawdown");
  }
  // The low decides, not the final result: with a limit of 1,000, a day that fell to -1,000 and
  // ended at +200 is broken.
  if (daily_limit_ > 0 && day_low_ <= -daily_limit_) broken.push_back("daily_loss_limit");
  double total = balance_ - start_;
  if (consistency_broken(total) && (rules_.profit_target <= 0 || total >= rules_.profit_target))
    broken.push_back("consistency");
  if (!broken.empty()) broken_days_.push_back({day_, day_pnl_, std::move(broken)});
  // Once set this stays set, even if later losses take the balance back under the target.
  if (rules_.profit_target > 0 && total >= rules_.profit_target) target_passed_ = true;
  in_day_ = false;
}

Json DeskTracker::finish() {
  if (in_day_) close_day();
  const double total = balance_ - start_;
  Json out = Json::object();
  Json rules = Json::object();
  out["has_rules"] = has_rules_;
  out["kind"] = has_rules_ ? Json(rules_.kind) : Json(nullptr);
  out["today"] = today_;
  out["starting_balance"] = start_;
  out["balance"] = money(balance_);
  out["total_pnl"] = money(total);

  // Drawdown.
  std::optional<double> distance;
  out["drawdown_mode"] = drawdown_on_ ? Json(rules_.drawdown_mode) : Json(nullptr);
  out["max_drawdown"] = drawdown_on_ ? Json(rules_.max_drawdown) : Json(nullptr);
  out["drawdown_lock"] =
      drawdown_on_ && trailing_ && rules_.drawdown_lock > 0 ? Json(rules_.drawdown_lock) : Json(nullptr);
  out["peak"] = trailing_ ? money(peak_) : Json(nullptr);
  if (drawdown_on_) {
    double floor = floor_for(peak_);
    distance = balance_ - floor;
    out["floor"] = money(floor);
    out["distance_to_floor"] = money(*distance);
    double first = start_ - rules_.max_drawdown;
    // Uses the same bound as floor_for: with amount 2,000 and lock 50,000, this is true from a
    // peak of 52,000.
    out["drawdown_locked"] =
        trailing_ && rules_.drawdown_lock > 0 && peak_ - rules_.max_drawdown >= std::max(rules_.drawdown_lock, first);
    // A past break keeps the rule broken even after the balance recovers. An amount of 2,000 with
    // 500 left to the floor is 0.75 used.
    rules["max_drawdown"] =
        rule(!drawdown_broken_ && *distance > 0, (rules_.max_drawdown - *distance) / rules_.max_drawdown);
  } else {
    out["floor"] = nullptr;
    out["distance_to_floor"] = nullptr;
    out["drawdown_locked"] = false;
  }

  // Today against the daily loss limit, which the account itself carries.
  out["daily_loss_limit"] = daily_limit_;
  out["pnl_today"] = money(today_pnl_);
  std::optional<double> daily_left;
  if (daily_limit_ > 0) {
    bool broken_today = today_low_ <= -daily_limit_;
    // With a limit of 1,000, a loss of 400 leaves 600, while a gain of 400 still leaves 1,000.
    // Once the low has reached the limit nothing is left, whatever was won back.
    daily_left = broken_today ? 0.0 : daily_limit_ - std::max(0.0, -today_pnl_);
    rules["daily_loss_limit"] = rule(!broken_today, std::max(0.0, -today_pnl_) / daily_limit_);
  }
  out["daily_loss_left"] = daily_left ? money(*daily_left) : Json(nullptr);
  // The largest loss still allowed today: the smaller of what is left of the
  // daily limit and the distance to the floor; nothing once the floor broke.
  std::optional<double> allowed;
  if (daily_left) allowed = *daily_left;
  // Infinity stands in for a missing daily limit, so the distance alone decides. With 600 left and
  // a distance of 450, the answer is 450.
  if (distance)
    allowed = std::min(allowed.value_or(std::numeric_limits<double>::infinity()), drawdown_broken_ ? 0.0 : *distance);
  out["loss_allowed_today"] = allowed ? money(std::max(0.0, *allowed)) : Json(nullptr);

  // Target.
  if (rules_.profit_target > 0) {
    double target_balance = start_ + rules_.profit_target;
    out["profit_target"] = rules_.profit_target;
    out["target_balance"] = money(target_balance);
    out["target_remaining"] = money(std::max(0.0, target_balance - balance_));
    out["target_progress"] = share(total / rules_.profit_target);
    // Follows the current balance, so it can fail while target_passed remains true.
    rules["profit_target"] = rule(balance_ >= target_balance, total / rules_.profit_target);
    out["target_passed"] = target_passed_;
  } else {
    out["profit_target"] = nullptr;
    out["target_balance"] = nullptr;
    out["target_remaining"] = nullptr;
    out["target_progress"] = nullptr;
    out["target_passed"] = nullptr;
  }

  // Days and consistency.
  out["trading_days"] = counted_days_;
  out["traded_days"] = traded_days_;
  out["min_trading_days"] = rules_.min_trading_days;
  out["min_day_result"] = rules_.min_day_result;
  if (rules_.min_trading_days > 0)
    rules["min_trading_days"] = rule(counted_days_ >= rules_.min_trading_days,
                                     static_cast<double>(counted_days_) / static_cast<double>(rules_.min_trading_days));
  out["best_day"] = best_date_.empty() ? Json(nullptr) : Json(best_date_);
  out["best_day_pnl"] = best_date_.empty() ? Json(nullptr) : money(best_pnl_);
  std::optional<double> best_share;
  // Without a profit in total the share would have no meaning, so it stays null.
  if (best_pnl_ > 0 && total > 0) best_share = best_pnl_ / total;
  out["best_day_share"] = best_share ? share(*best_share) : Json(nullptr);
  if (rules_.consistency_pct > 0) {
    out["consistency_pct"] = rules_.consistency_pct;
    // The total profit at which the best day fits: best $1,200 at 50% needs $2,400.
    out["consistency_profit_needed"] =
        best_pnl_ > 0 ? money(best_pnl_ * 100.0 / rules_.consistency_pct) : Json(nullptr);
    std::optional<double> used;
    // A best day of 1,200 in a total of 3,000 is 0.4, which uses 0.8 of a 50% allowance.
    if (best_share) used = *best_share * 100.0 / rules_.consistency_pct;
    // Judged here even before the target is reached, unlike the entries in broken_days.
    rules["consistency"] = rule(!consistency_broken(total), used);
  } else {
    out["consistency_pct"] = nullptr;
    out["consistency_profit_needed"] = nullptr;
  }

  // Holds only the rules in force; one that is switched off has no key here.
  out["rules"] = rules;
  Json broken = Json::array();
  for (const auto& day : broken_days_) {
    Json list = Json::array();
    for (const char* n : day.rules) list.push_back(n);
    broken.push_back({{"date", day.date}, {"pnl", money(day.pnl)}, {"rules", list}});
  }
  out["broken_days"] = broken;
  return out;
}

}  // namespace kovra
