// Reading the cells of platform exports: numbers and money in the forms the
// platforms write, dates and times with or without a zone, and contract names.
// Prices and money are kept as integers of 1e-9 units, so that sums and
// differences carry no binary-fraction drift.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace kovra::platform {

// One unit of price or money is NANO of these.
constexpr std::int64_t NANO = 1'000'000'000;

std::string_view trim(std::string_view text);

// A number or an amount of money as the platforms write them, in 1e-9 units:
// "-12.50", "$12.50", "($12.50)", "$(12.50)", "$-10.00", "0,62 $", "20,000.00",
// "1 234,5". With decimal_comma the comma is the decimal mark and dots or
// spaces group thousands; otherwise the reverse. Thousands groups must have
// three digits, so "7200,75" is never read as 720075; a single separator that
// cannot be a thousands mark is read as the decimal mark. A billion or more
// is not read. Bond prices
// "112'16" (32nds) are read by parse_price.
std::optional<std::int64_t> parse_amount(std::string_view text, bool decimal_comma);
// parse_amount, plus the quotes of 32nds: "112'16", "112'165" (16.5/32).
std::optional<std::int64_t> parse_price(std::string_view text, bool decimal_comma);
// A positive or negative whole number of contracts ("2", "-1", "2.0").
std::optional<std::int64_t> parse_quantity(std::string_view text, bool decimal_comma);

// The fields of a date and time as written, with the zone the text states.
struct WallTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  bool has_offset = false;  // a "Z", "+HH:MM" or "UTC" suffix
  int offset_minutes = 0;
  std::string zone;  // an IANA zone named by an abbreviation ("EST"), if any
};

enum class DateOrder { month_first, day_first };

// "2026-06-10 12:41:43.083Z", "06/10/2026 14:41:43", "7/28/2026 9:45:17 AM",
// "27/04/2026 6:05:02", "05/07/2024 14:24:11 +00:00", "20260105;100000",
// "2026-01-05;10:00:00 EST", "2026-01-05, 10:00:00", "6/10/26". Slash dates follow `order`; a date
// alone reads as midnight. nullopt for anything else or an impossible date.
std::optional<WallTime> parse_date_time(std::string_view text, DateOrder order);

// US and UTC zone abbreviations as IANA zones ("EDT" -> "America/New_York").
std::optional<std::string> zone_for_abbreviation(std::string_view abbreviation);

std::int64_t days_from_civil(int year, int month, int day);

// Turns wall times into UTC instants and instants into the computer's local
// date and time. Holds ICU zones; one per file read, not shared by threads.
class Clock {
 public:
  // file_zone: IANA name for times without zone ("" = the computer's zone).
  // Throws std::invalid_argument for an unknown zone name.
  explicit Clock(const std::string& file_zone);
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // The instant in milliseconds since 1970 UTC. nullopt for a zone
  // abbreviation ICU does not know.
  std::optional<std::int64_t> to_utc_ms(const WallTime& time);
  // Whether the last wall time read never occurred in its zone (the hour
  // skipped when clocks go forward); it was read with the offset before.
  bool skipped() const { return skipped_; }
  // "YYYY-MM-DD" and "HH:MM" in the computer's zone.
  void local(std::int64_t utc_ms, std::string& date, std::string& time) const;
  // The calendar date of the instant in an IANA zone ("America/Chicago").
  std::string date_in(std::int64_t utc_ms, const std::string& zone);

 private:
  // later: of a wall time that occurs twice, the second occurrence.
  std::int64_t zone_to_utc(const icu::TimeZone& zone, std::int64_t wall_ms, bool later = false) const;
  std::unique_ptr<icu::TimeZone> file_zone_;
  std::unique_ptr<icu::TimeZone> host_zone_;
  std::string named_id_;
  std::unique_ptr<icu::TimeZone> named_zone_;
  std::int64_t last_utc_ = INT64_MIN;  // the file zone's last instant read
  bool skipped_ = false;
};

// A contract name read into its root and month: "MNQH5", "MNQ 03-25",
// "MNQ MAR25", "/MNQH25:XCME", "F.US.MNQH25", "CON.F.US.MNQ.H25", "MESU6.CME",
// "ESU25_FUT_CME". month is 0 where the name has none ("NQ ##-##").
struct ContractName {
  std::string root;
  int month = 0;  // 1..12
  int year = 0;   // full year
  // "H5": the month letter and the year's last digit; "" without a month.
  std::string code() const;
};

// near_ms: an instant of a fill of the contract, to place one-digit years
// (the first year with that digit whose month is not before the fill's).
std::optional<ContractName> parse_contract(std::string_view name, std::int64_t near_ms);

// Whether a contract's year and month are the first of their year digit not
// before the instant's month (what a one-digit year means near it).
bool contract_fits(const ContractName& contract, std::int64_t near_ms);

// Roots that CQG-based platforms use for the exchanges' roots ("ENQ" -> "NQ").
std::string_view exchange_root(std::string_view root);

}  // namespace kovra::platform
