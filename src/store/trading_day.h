// When an account's trading day starts. A futures session does not begin at
// midnight: CME's opens at 18:00 New York time, and prop firms reset their
// daily limits there. An account may say so (a time and an IANA zone); then
// its day-level figures count a trade by the session it fell in, so that a
// trade at 19:00 on Sunday belongs to Monday. Without the setting a trade's
// day is its date, as always. The trade's own date is never changed.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace kovra {

struct DayStart {
  std::string starts_at;  // "HH:MM", 00:00 to 23:59
  std::string time_zone;  // an IANA zone ICU knows
};

// Minutes after midnight of "HH:MM", or nothing.
std::optional<int> day_start_minutes(std::string_view text);
bool is_known_time_zone(const std::string& zone);

std::optional<DayStart> load_day_start(SQLite::Database& db, const std::string& account_id);
// Sets it, or removes it for nothing.
void save_day_start(SQLite::Database& db, const std::string& account_id, const std::optional<DayStart>& start);
// Every account's setting, by account id.
std::map<std::string, DayStart> all_day_starts(SQLite::Database& db);
Json day_start_json(const DayStart& start);

// The trading date of trades under one setting. Trade times are the
// computer's wall clock (as entered, and as the platform import writes
// them); they are placed in the setting's zone, and a session starting in
// the afternoon or evening (12:00 or later) is named after the day it ends
// on, one starting in the morning after the day it begins on. A trade
// without a usable time keeps its date. Holds ICU calendars: one per
// request, not shared by threads.
class TradingDates {
 public:
  explicit TradingDates(const DayStart& start);
  ~TradingDates();
  TradingDates(const TradingDates&) = delete;
  TradingDates& operator=(const TradingDates&) = delete;

  std::string of(std::string_view date, std::string_view time);
  // The trading date the present moment falls in.
  std::string today();

 private:
  std::string of_instant(double utc_ms);
  struct Calendars;
  std::unique_ptr<Calendars> calendars_;
  int start_minutes_ = 0;
  std::map<std::string, std::string, std::less<>> memo_;  // by "date time"
};

// The widest span of dates a trading date's trades may carry: one day either
// side of it.
std::string shift_date(std::string_view date, int days);

}  // namespace kovra
