/*
 * Stores each account's day-start setting and turns a trade's wall-clock date and time into the
 * date of the session it fell in. A trade's text is read in the computer's zone to get an instant,
 * and that instant is then read in the setting's zone and moved by a day where the session start
 * calls for it. The present moment skips the first step. Both calendars are mutable and reused
 * between calls, and results are remembered by their input text. Input that cannot be read comes
 * back as it was given.
 */
#include "store/trading_day.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdio>

#include "store/store.h"

namespace kovra {
namespace {

// The bound is tested per character, so a text too short for the range gives false instead of a
// read past its end.
bool digits(std::string_view t, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i)
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
  return true;
}

std::string ymd(int y, int m, int d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

}  // namespace

std::optional<int> day_start_minutes(std::string_view t) {
  // Both hour digits are required here: "09:30" gives 570, "9:30" gives nothing.
  if (t.size() != 5 || !digits(t, 0, 2) || t[2] != ':' || !digits(t, 3, 2)) return std::nullopt;
  int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

bool is_known_time_zone(const std::string& zone) {
  if (zone.empty() || zone.size() > 64) return false;
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  icu::UnicodeString id;
  tz->getID(id);
  // ICU answers an unknown name with its "Etc/Unknown" zone.
  return id != icu::UnicodeString("Etc/Unknown");
}

std::optional<DayStart> load_day_start(SQLite::Database& db, const std::string& account_id) {
  SQLite::Statement q(db, "SELECT starts_at, time_zone FROM account_day_starts WHERE account_id = ?");
  q.bind(1, account_id);
  if (!q.executeStep()) return std::nullopt;
  return DayStart{q.getColumn(0).getString(), q.getColumn(1).getString()};
}

void save_day_start(SQLite::Database& db, const std::string& account_id, const std::optional<DayStart>& start) {
  if (!start) {
    SQLite::Statement del(db, "DELETE FROM account_day_starts WHERE account_id = ?");
    del.bind(1, account_id);
    del.exec();
    return;
  }
  SQLite::Statement up(db,
                       "INSERT OR REPLACE INTO account_day_starts (account_id, starts_at, time_zone) VALUES (?, ?, ?)");
  up.bind(1, account_id);
  up.bind(2, start->starts_at);
  up.bind(3, start->time_zone);
  up.exec();
}

std::map<std::string, DayStart> all_day_starts(SQLite::Database& db) {
  std::map<std::string, DayStart> out;
  SQLite::Statement q(db, "SELECT account_id, starts_at, time_zone FROM account_day_starts");
  while (q.executeStep())
    out[q.getColumn(0).getString()] = DayStart{q.getColumn(1).getString(), q.getColumn(2).getString()};
  return out;
}

Json day_start_json(const DayStart& start) {
  Json out = Json::object();
  out["starts_at"] = start.starts_at;
  out["time_zone"] = start.time_zone;
  return out;
}

std::string shift_date(std::string_view date, int days) {
  if (date.size() != 10 || !digits(date, 0, 4) || date[4] != '-' || !digits(date, 5, 2) || date[7] != '-' ||
      !digits(date, 8, 2))
    return std::string(date);
  using namespace std::chrono;
  year_month_day d{year{std::stoi(std::string(date.substr(0, 4)))},
                   month{static_cast<unsigned>(std::stoi(std::string(date.substr(5, 2))))},
                   day{static_cast<unsigned>(std::stoi(std::string(date.substr(8, 2))))}};
  if (!d.ok()) return std::string(date);
  // Going through a count of days carries over month and year ends: 2026-02-28 plus 1 is
  // 2026-03-01.
  year_month_day shifted{sys_days{d} + std::chrono::days{days}};
  return ymd(static_cast<int>(shifted.year()), static_cast<int>(static_cast<unsigned>(shifted.month())),
             static_cast<int>(static_cast<unsigned>(shifted.day())));
}

// Members are initialised in declaration order, so status must stay ahead of the calendars whose
// constructors write to it. The session calendar takes ownership of the zone passed to it.
struct TradingDates::Calendars {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar host{status};  // the computer's zone
  icu::GregorianCalendar session;
  explicit Calendars(const std::string& zone)
      : session(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status) {}
};

// A start that cannot be read counts as midnight, which never moves a date.
TradingDates::TradingDates(const DayStart& start)
    : calendars_(std::make_unique<Calendars>(start.time_zone)),
      start_minutes_(day_start_minutes(start.starts_at).value_or(0)) {}

// Defined here because the unique_ptr needs the complete Calendars type to delete it.
TradingDates::~TradingDates() = default;

std::string TradingDates::of_instant(double utc_ms) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar& c = calendars_->session;
  c.setTime(utc_ms, status);
  int minutes = c.get(UCAL_HOUR_OF_DAY, status) * 60 + c.get(UCAL_MINUTE, status);
  // An evening start names the session after the day it ends on; a morning
  // start after the day it begins on.
  if (start_minutes_ >= 12 * 60 && minutes >= start_minutes_) c.add(UCAL_DATE, 1, status);
  // At most one of the two shifts applies, as they split on the start. With 18:00 (1080), 19:00 is
  // 1140 and moves forward; with 06:00 (360), 02:00 is 120 and moves back.
  if (start_minutes_ < 12 * 60 && minutes < start_minutes_) c.add(UCAL_DATE, -1, status);
  // ICU counts months from 0.
  std::string out = ymd(c.get(UCAL_YEAR, status), c.get(UCAL_MONTH, status) + 1, c.get(UCAL_DATE, status));
  // ICU calls do nothing once status holds a failure, so one check at the end covers them all.
  return U_SUCCESS(status) ? out : std::string();
}

std::string TradingDates::of(std::string_view date, std::string_view time) {
  std::string key = std::string(date) + ' ' + std::string(time);
  // An answer stays valid for the object's life, since the start and both zones are fixed at
  // construction.
  if (auto found = memo_.find(key); found != memo_.end()) return found->second;
  std::string out(date);
  // "HH:MM" or "H:MM", then anything (seconds); other times keep the date.
  size_t colon = time.find(':');
  bool timed = (colon == 1 || colon == 2) && digits(time, 0, colon) && digits(time, colon + 1, 2);
  if (timed && date.size() == 10 && digits(date, 0, 4) && digits(date, 5, 2) && digits(date, 8, 2)) {
    int h = std::stoi(std::string(time.substr(0, colon)));
    int m = std::stoi(std::string(time.substr(colon + 1, 2)));
    if (h <= 23 && m <= 59) {
      UErrorCode status = U_ZERO_ERROR;
      icu::GregorianCalendar& host = calendars_->host;
      // Drops the fields of the previous trade, including the milliseconds, which set leaves
      // alone.
      host.clear();
      host.set(std::stoi(std::string(date.substr(0, 4))), std::stoi(std::string(date.substr(5, 2))) - 1,
               std::stoi(std::string(date.substr(8, 2))), h, m, 0);
      // With the computer in Los Angeles and a start of 18:00 New York, 16:00 on 2026-03-01 is
      // 19:00 there and yields 2026-03-02.
      UDate instant = host.getTime(status);
      if (U_SUCCESS(status)) {
        std::string shifted = of_instant(instant);
        if (!shifted.empty()) out = shifted;
      }
    }
  }
  memo_.emplace(std::move(key), out);
  return out;
}

std::string TradingDates::today() { return of_instant(icu::Calendar::getNow()); }

}  // namespace kovra
