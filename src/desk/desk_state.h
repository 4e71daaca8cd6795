// The account's state against its rules, folded from its trades in the
// order they were closed. Private to the desk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "store/desk_records.h"

namespace kovra {

// Feed every trade of the account in date, then time order, then finish().
//
// Days are the trades' own dates (the session date as stored). A day other
// than `today` is closed: end-of-day trailing moves its peak only at such a
// close, so today's floor is the one the last close set, however today goes.
// Trade-close trailing moves the peak after every trade, since the journal
// knows no prices within a trade. Either way a balance at or below the floor
// in force breaks the drawdown rule, and a day whose running result reaches
// minus the daily loss limit breaks that limit.
class DeskTracker {
 public:
  DeskTracker(double starting_balance, double daily_loss_limit, const std::optional<AccountRules>& rules,
              std::string today);
  void add(std::string_view date, double pnl);
  // The desk's answer (without the account's name and identifier).
  Json finish();

 private:
  double floor_for(double peak) const;
  void close_day();
  bool consistency_broken(double total) const;

  double start_;
  double daily_limit_;
  bool has_rules_;
  AccountRules rules_;
  std::string today_;
  bool drawdown_on_;
  bool trailing_;
  bool trade_close_;

  double balance_;
  double peak_;
  bool in_day_ = false;
  std::string day_;
  double day_floor_ = 0.0;
  double day_pnl_ = 0.0;
  double day_low_ = 0.0;  // lowest running result of the day, 0 at its start
  bool day_drawdown_broken_ = false;

  bool drawdown_broken_ = false;
  std::int64_t counted_days_ = 0;
  std::int64_t traded_days_ = 0;
  double best_pnl_ = 0.0;
  std::string best_date_;
  double today_pnl_ = 0.0;
  double today_low_ = 0.0;
  struct BrokenDay {
    std::string date;
    double pnl;  // the day's result
    std::vector<const char*> rules;
  };
  std::vector<BrokenDay> broken_days_;
  // Once the balance closed a day at the target, the target stays passed.
  bool target_passed_ = false;
};

}  // namespace kovra
