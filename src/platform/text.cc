/*
 * Turns text cells from platform exports into numbers, instants and contract months, and turns
 * instants back into local dates. Amounts lose their spaces, signs and currency marks first, then
 * the digits are read with integer arithmetic; prices and quantities build on that result. Date
 * reading hands one string_view along, each step consuming its part from the front, and the
 * finished WallTime goes to Clock, which prefers a stated offset, then a named zone, then the
 * file's zone. Clock remembers the last instant it read in the file's zone, so rows must be
 * converted in file order for a repeated hour to be told apart.
 */
#include "platform/text.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kovra::platform {

namespace {

constexpr std::int64_t MS_PER_DAY = 86'400'000;

// A plain range test, because std::isdigit is undefined for the negative char values that UTF-8
// bytes can have.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size test must come first: without it the unsigned subtraction would wrap when s is
  // shorter than p.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Currency marks that surround amounts in the platforms' files.
constexpr std::array<std::string_view, 6> CURRENCY_MARKS = {"$", "\xe2\x82\xac", "\xc2\xa3", "USD", "EUR", "GBP"};
// Spaces that group thousands or separate a currency mark: ASCII, no-break
// and narrow no-break space.
constexpr std::array<std::string_view, 3> SPACES = {" ", "\xc2\xa0", "\xe2\x80\xaf"};

// A cheap filter on single bytes. 0xC2 and 0xE2 begin the two no-break spaces but also the pound
// sign, the euro sign and U+2212, so a hit means only that the full comparison is needed.
bool edge_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\xc2' || c == '\xe2'; }

std::string_view trim_spaces(std::string_view s) {
  // Leaves early for the common cell with nothing to trim. At the end of the text the last bytes
  // of the multi-byte spaces, 0xA0 and 0xAF, have to be tested as well.
  if (s.empty() || (!edge_space(s.front()) && !edge_space(s[s.size() - 1]) && s[s.size() - 1] != '\xa0' &&
                    s[s.size() - 1] != '\xaf')) {
    return s;
  }
  // Repeats until a pass removes nothing, since the kinds of space can alternate: a tab behind a
  // no-break space is only exposed once the latter is gone.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto sp : SPACES) {
      while (starts_with(s, sp)) s.remove_prefix(sp.size()), changed = true;
      while (ends_with(s, sp)) s.remove_suffix(sp.size()), changed = true;
    }
    while (!s.empty() && (s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
      s.remove_prefix(1), changed = true;
    while (!s.empty() && (s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1), changed = true;
  }
  return s;
}

// Digits with separators into 1e-9 units. dec: the decimal mark; groups: the
// thousands marks allowed (already reduced to single bytes).
std::optional<std::int64_t> digits_to_nano(std::string_view s, char dec, std::string_view groups) {
  if (s.empty()) return std::nullopt;
  // With dec '.' and groups ",", "1,234.50" splits into whole "1,234" and frac "50", giving 1234 *
  // NANO + 5 * 100,000,000 = 1,234,500,000,000.
  std::size_t dec_pos = s.find(dec);
  if (dec_pos != std::string_view::npos && s.find(dec, dec_pos + 1) != std::string_view::npos) {
    dec_pos = std::string_view::npos;  // two decimal marks: perhaps thousands marks
  }
  std::string_view whole = dec_pos == std::string_view::npos ? s : s.substr(0, dec_pos);
  std::string_view frac = dec_pos == std::string_view::npos ? std::string_view{} : s.substr(dec_pos + 1);
  if (dec_pos == std::string_view::npos && s.find(dec) != std::string_view::npos) {
    // The decimal mark more than once is a thousands mark of the other locale
    // only if the caller allowed it; otherwise the text is not a number.
    if (groups.find(dec) == std::string_view::npos) return std::nullopt;
  }
  // Only digits may follow the decimal mark, so a thousands mark there makes the text unreadable.
  for (char c : frac)
    if (!is_digit(c)) return std::nullopt;
  std::int64_t value = 0;
  // group_len counts the digits since the last thousands mark, first_group those before the first
  // one. Together they enforce one to three leading digits and exactly three in every later group.
  int digits = 0, group_len = -1;  // -1: before any thousands mark
  int first_group = 0;
  for (char c : whole) {
    if (is_digit(c)) {
      // Stops before value can overflow. Leading zeros count towards the ten digits too.
      if (++digits > 10) return std::nullopt;  // beyond ten thousand million
      value = value * 10 + (c - '0');
      if (group_len >= 0)
        ++group_len;
      else
        ++first_group;
    } else if (groups.find(c) != std::string_view::npos) {
      // A mark may only close a full group: "1,23,456" fails at its second comma with group_len 2.
      if (group_len >= 0 && group_len != 3) return std::nullopt;
      // "7200,75" fails here in a dot file because four digits precede the comma; number_to_nano
      // then tries the comma as the decimal mark.
      if (group_len < 0 && (first_group == 0 || first_group > 3)) return std::nullopt;
      group_len = 0;
    } else {
      return std::nullopt;
    }
  }
  // The last group has no mark after it to check it, so "12,5" is refused here.
  if (group_len >= 0 && group_len != 3) return std::nullopt;
  // ".5" and "5." are numbers, but a lone decimal mark is not.
  if (digits == 0 && frac.empty()) return std::nullopt;
  // A billion is beyond every price and amount of a futures trade, and keeps
  // sums of a few of them inside 64 bits of 1e-9 units.
  if (value >= 1'000'000'000LL) return std::nullopt;
  // value is below 1e9 here, so the product stays below 1e18 and fits in 64 bits.
  std::int64_t nano = value * NANO;
  std::int64_t scale = NANO / 10;
  for (std::size_t i = 0; i < frac.size(); ++i) {
    int d = frac[i] - '0';
    if (scale > 0) {
      nano += d * scale;
      scale /= 10;
    } else {
      // scale has reached 0 after nine decimals. Adding one to the integer carries by itself, so
      // 0.9999999995 becomes exactly one NANO; digits after the tenth are ignored.
      if (d >= 5) ++nano;  // the tenth decimal rounds the ninth
      break;
    }
  }
  return nano;
}

std::optional<std::int64_t> number_to_nano(std::string_view s, bool decimal_comma) {
  // Spaces inside a number group thousands; reduce the multi-byte ones to ' '.
  std::string flat;
  // Looks for the lead bytes first, so that text without them is read in place with no copy.
  if (s.find('\xc2') != std::string_view::npos || s.find('\xe2') != std::string_view::npos) {
    flat.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      if (s.substr(i, 2) == "\xc2\xa0")
        flat += ' ', i += 2;
      else if (s.substr(i, 3) == "\xe2\x80\xaf")
        flat += ' ', i += 3;
      else
        flat += s[i++];
    }
    // s now views flat, which therefore has to be declared outside this block and outlive both
    // attempts below.
    s = flat;
  }
  char dec = decimal_comma ? ',' : '.';
  std::string_view groups = decimal_comma ? std::string_view(". '") : std::string_view(",");
  // The file's own convention wins: in a dot file "1,234" is 1234, and only text that fails this
  // way gets the second reading.
  if (auto v = digits_to_nano(s, dec, groups)) return v;
  // One separator of the other kind that cannot group thousands ("7200,75" in
  // a comma-decimal cell of a dot file) is the decimal mark.
  char other = decimal_comma ? '.' : ',';
  std::size_t at = s.find(other);
  if (at != std::string_view::npos && s.find(other, at + 1) == std::string_view::npos &&
      s.find(dec) == std::string_view::npos) {
    // With no thousands marks allowed, "7200,75" gives whole 7200 and frac 75, that is
    // 7,200,750,000,000.
    return digits_to_nano(s, other, "");
  }
  return std::nullopt;
}

}  // namespace

std::string_view trim(std::string_view text) { return trim_spaces(text); }

// Peels one layer per pass until nothing changes, then reads what is left. For "$(12.50)" the
// first pass drops the mark, the second takes the parentheses as a minus, and the result is
// -12,500,000,000.
std::optional<std::int64_t> parse_amount(std::string_view text, bool decimal_comma) {
  std::string_view s = trim_spaces(text);
  bool negative = false;
  // Signs, parentheses and currency marks may nest in any order around the
  // digits: "$(12.50)", "($12.50)", "$-10.00", "-$5", "0,62 $".
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
      // Parentheses and a minus sign both mean negative. Two of them, as in "(-5)", are refused
      // rather than cancelled out or merged.
      if (negative) return std::nullopt;
      negative = true, s = s.substr(1, s.size() - 2), changed = true;
    }
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
      if (s.front() == '-') {
        if (negative) return std::nullopt;
        negative = true;
      }
      s.remove_prefix(1), changed = true;
    } else if (starts_with(s, "\xe2\x88\x92")) {  // U+2212 minus sign
      if (negative) return std::nullopt;
      negative = true, s.remove_prefix(3), changed = true;
    }
    for (auto mark : CURRENCY_MARKS) {
      if (starts_with(s, mark)) s.remove_prefix(mark.size()), changed = true;
      if (ends_with(s, mark)) s.remove_suffix(mark.size()), changed = true;
    }
    // Removing a mark can expose a space, as in "0,62 $", and that space would otherwise hide a
    // sign or parenthesis from the next pass.
    std::string_view t = trim_spaces(s);
    if (t.size() != s.size()) s = t, changed = true;
  }
  // s may be empty by now, for a blank cell or a lone "$"; digits_to_nano answers nullopt for
  // that, so blank never reads as zero.
  auto v = number_to_nano(s, decimal_comma);
  if (!v) return std::nullopt;
  return negative ? -*v : *v;
}

std::optional<std::int64_t> parse_price(std::string_view text, bool decimal_comma) {
  std::string_view s = trim_spaces(text);
  std::size_t tick = s.find('\'');
  if (tick == std::string_view::npos) return parse_amount(s, decimal_comma);
  // 32nds: "112'16" = 112 16/32; a third digit splits the 32nd in eighths
  // written as its first decimal ("126'165" = 126 16.5/32, "'162" = 16.25/32,
  // "'167" = 16.75/32).
  std::string_view whole = s.substr(0, tick), frac = s.substr(tick + 1);
  // Two digits are whole 32nds and a third is a fraction of one. A single digit is refused, so
  // "112'5" is not guessed to be 5/32.
  if (whole.empty() || frac.size() < 2 || frac.size() > 3) return std::nullopt;
  for (char c : frac)
    if (!is_digit(c)) return std::nullopt;
  auto w = parse_amount(whole, decimal_comma);
  // The fraction is added below, which would move a negative whole part towards zero, so negative
  // quotes are refused.
  if (!w || *w < 0) return std::nullopt;
  int thirty_seconds = (frac[0] - '0') * 10 + (frac[1] - '0');
  if (thirty_seconds >= 32) return std::nullopt;
  // Counting in 1/128 keeps quarters of a 32nd whole: "126'165" gives 16 * 4 + 2 = 66, and 66/128
  // is 0.515625, so the price is 126.515625.
  std::int64_t quarter_32nds = thirty_seconds * 4;  // in 1/128
  if (frac.size() == 3) {
    // The third digit is a cut-off decimal: 2 stands for .25, 5 for .5 and 7 for .75. Other digits
    // name no quarter of a 32nd.
    switch (frac[2]) {
      case '0':
        break;
      case '2':
        quarter_32nds += 1;
        break;
      case '5':
        quarter_32nds += 2;
        break;
      case '7':
        quarter_32nds += 3;
        break;
      default:
        return std::nullopt;
    }
  }
  // Multiplies before dividing; NANO / 128 is 7,812,500 without remainder, so nothing is lost.
  return *w + quarter_32nds * NANO / 128;  // 1/128 is exact in 1e-9 units
}

std::optional<std::int64_t> parse_quantity(std::string_view text, bool decimal_comma) {
  auto v = parse_amount(text, decimal_comma);
  // Any fraction left over is refused, not rounded: "2.0" gives 2, "2.5" gives nullopt. Zero and
  // negative counts pass, so callers that need a positive count must check for it.
  if (!v || *v % NANO != 0) return std::nullopt;
  return *v / NANO;
}

// --- dates and times ---------------------------------------------------------

std::int64_t days_from_civil(int year, int month, int day) {
  // Days since 1970-01-01 of a proleptic Gregorian date.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day at the end of the year. An era is 400
  // such years; the -399 makes the division round down for negative years.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m counted from March as 0. For January
  // 1st m is 10, giving 1532 / 5 = 306.
  std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years and 719468 the days from 0000-03-01 to 1970-01-01. 1970-01-01
  // itself gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

namespace {

// The inverse of days_from_civil, going through the same eras and March-based years. It accepts
// days before 1970 as well.
void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out of the day count before dividing by 365, so that the last day of a
  // leap year does not spill into the next year.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months 0 to 9 of the March-based year are March to December; 10 and 11 are January and
  // February, which belong to the next calendar year, as the next line corrects.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

bool valid_date(int y, int m, int d) {
  // The month has to be checked before it indexes DAYS. The parsers pass on fields as written, so
  // this is where a day 31 of April or a month 13 is stopped.
  if (y < 1970 || y > 2200 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = DAYS[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
  return d <= max;
}

// Reads up to `max` digits (at least `min`) into `out`.
bool take_digits(std::string_view& s, int min, int max, int& out) {
  int n = 0;
  out = 0;
  while (n < max && n < static_cast<int>(s.size()) && is_digit(s[n])) out = out * 10 + (s[n] - '0'), ++n;
  // On failure s is left untouched, but out already holds the digits that were seen.
  if (n < min) return false;
  s.remove_prefix(n);
  return true;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

void skip_spaces(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Consumes the date from the front of s and leaves the separator before the time in place. Only
// the shape is checked here; the caller runs valid_date on the fields.
bool parse_date(std::string_view& s, DateOrder order, WallTime& t) {
  int a = 0, b = 0, c = 0;
  std::string_view start = s;
  if (!take_digits(s, 1, 8, a)) return false;
  std::size_t len = start.size() - s.size();
  // 20260105 splits into 2026, 202601 % 100 = 1 and 20260105 % 100 = 5. A ninth digit means this
  // is not a date.
  if (len == 8 && (s.empty() || !is_digit(s.front()))) {  // yyyyMMdd
    t.year = a / 10000, t.month = a / 100 % 100, t.day = a % 100;
    return true;
  }
  if (len > 4 || s.empty()) return false;
  char sep = s.front();
  if (sep != '-' && sep != '/' && sep != '.') return false;
  s.remove_prefix(1);
  // The second separator must equal the first, so "06/10-2026" is refused.
  if (!take_digits(s, 1, 2, b) || !take(s, sep)) return false;
  std::string_view before_year = s;
  if (!take_digits(s, 1, 4, c)) return false;
  std::size_t c_len = before_year.size() - s.size();
  // Four leading digits can only be a year, so order plays no part in this form.
  if (len == 4) {  // yyyy-MM-dd
    if (c_len > 2) return false;
    t.year = a, t.month = b, t.day = c;
    return true;
  }
  if (c_len != 2 && c_len != 4) return false;
  t.year = c_len == 2 ? 2000 + c : c;
  if (order == DateOrder::month_first)
    t.month = a, t.day = b;
  else
    t.day = a, t.month = b;
  return true;
}

bool parse_time(std::string_view& s, WallTime& t) {
  std::string_view start = s;
  int h = 0, m = 0, sec = 0;
  if (!take_digits(s, 1, 6, h)) return false;
  std::size_t len = start.size() - s.size();
  // Without colons the length decides: 100000 gives sec 0, then 1000 gives minute 0 and hour 10.
  // Three or five digits are refused because the hour's width would be unclear.
  if (len == 6 || len == 4) {  // HHMMSS, HHMM
    if (len == 6) sec = h % 100, h /= 100;
    m = h % 100, h /= 100;
  } else {
    if (len > 2 || !take(s, ':') || !take_digits(s, 2, 2, m)) return false;
    if (take(s, ':') && !take_digits(s, 2, 2, sec)) return false;
  }
  if (take(s, '.') || take(s, ',')) {
    int ms = 0, n = 0;
    while (!s.empty() && is_digit(s.front())) {
      // Digits after the third are consumed but dropped, so microseconds are cut, not rounded.
      if (n < 3) ms = ms * 10 + (s.front() - '0');
      ++n;
      s.remove_prefix(1);
    }
    if (n == 0) return false;
    // Pads a short fraction to milliseconds: ".5" becomes 500, ".08" becomes 80.
    for (int i = n; i < 3; ++i) ms *= 10;
    t.millisecond = ms;
  }
  skip_spaces(s);
  std::string word = upper(s.substr(0, 2));
  // The character after the two letters must not be a letter, so that a longer word starting the
  // same way is left for parse_zone.
  if ((word == "AM" || word == "PM") && (s.size() == 2 || !std::isalpha(static_cast<unsigned char>(s[2])))) {
    if (h < 1 || h > 12) return false;
    // 12 AM is hour 0 and 12 PM stays 12; the other PM hours move up by 12.
    if (word == "AM" && h == 12) h = 0;
    if (word == "PM" && h != 12) h += 12;
    s.remove_prefix(2);
  }
  // A leap second, 60, is accepted but stored as 59, so the instant stays within its minute.
  if (h > 23 || m > 59 || sec > 60) return false;
  t.hour = h, t.minute = m, t.second = sec == 60 ? 59 : sec;
  return true;
}

// Reads the rest of the text, all of which must belong to the zone. An empty rest succeeds with
// neither offset nor zone set, which makes Clock use the file's zone.
bool parse_zone(std::string_view s, WallTime& t) {
  skip_spaces(s);
  if (s.empty()) return true;
  std::string word = upper(s);
  if (word == "Z" || word == "UTC" || word == "GMT") {
    t.has_offset = true, t.offset_minutes = 0;
    return true;
  }
  // Handles "UTC+02:00". A bare "UTC" or "GMT" returned above, so at least one character remains
  // for front() below.
  if (starts_with(word, "UTC") || starts_with(word, "GMT")) s.remove_prefix(3);
  if (s.front() == '+' || s.front() == '-') {
    int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    int h = 0, m = 0;
    std::string_view start = s;
    if (!take_digits(s, 1, 4, h)) return false;
    std::size_t len = start.size() - s.size();
    // "+0530" arrives as 530 and splits into 5 and 30; "+05:30" and "+5" take the other branch.
    // With a minus sign the same digits give -330 minutes.
    if (len == 4)
      m = h % 100, h /= 100;
    else if (len > 2 || (take(s, ':') && !take_digits(s, 2, 2, m)))
      return false;
    if (!s.empty() || h > 14 || m > 59) return false;
    t.has_offset = true, t.offset_minutes = sign * (h * 60 + m);
    return true;
  }
  // Looks up word, which still has any UTC or GMT prefix, so an unknown suffix such as "UTCX"
  // fails instead of being read without its prefix.
  auto zone = zone_for_abbreviation(word);
  if (!zone) return false;
  t.zone = *zone;
  return true;
}

}  // namespace

std::optional<std::string> zone_for_abbreviation(std::string_view abbreviation) {
  // The standard and daylight names share one zone, so the date, not the abbreviation, decides the
  // offset Clock applies.
  static constexpr std::pair<std::string_view, std::string_view> ZONES[] = {{"EST", "America/New_York"},
                                                                            {"EDT", "America/New_York"},
                                                                            {"ET", "America/New_York"},
                                                                            {"CST", "America/Chicago"},
                                                                            {"CDT", "America/Chicago"},
                                                                            {"CT", "America/Chicago"},
                                                                            {"MST", "America/Denver"},
                                                                            {"MDT", "America/Denver"},
                                                                            {"MT", "America/Denver"},
                                                                            {"PST", "America/Los_Angeles"},
                                                                            {"PDT", "America/Los_Angeles"},
                                                                            {"PT", "America/Los_Angeles"},
                                                                            {"UTC", "UTC"},
                                                                            {"GMT", "UTC"},
                                                                            {"CET", "Europe/Berlin"},
                                                                            {"CEST", "Europe/Berlin"}};
  std::string word = upper(trim_spaces(abbreviation));
  for (auto [abbr, zone] : ZONES)
    if (word == abbr) return std::string(zone);
  return std::nullopt;
}

std::optional<WallTime> parse_date_time(std::string_view text, DateOrder order) {
  std::string_view s = trim_spaces(text);
  WallTime t;
  // A WallTime is returned only after valid_date has accepted its fields, which keeps the day
  // arithmetic in wall_ms within range.
  if (!parse_date(s, order, t) || !valid_date(t.year, t.month, t.day)) return std::nullopt;
  if (s.empty()) return t;
  if (s.front() != ' ' && s.front() != 'T' && s.front() != ';' && s.front() != ',' && s.front() != '\t') {
    return std::nullopt;
  }
  // Drops one separator and then any blanks, so "2026-01-05, 10:00:00" and "2026-01-05;10:00:00"
  // reach parse_time alike.
  s.remove_prefix(1);
  skip_spaces(s);
  if (s.empty()) return t;
  // The order matters: parse_time stops after the time and any AM or PM, and parse_zone demands
  // that nothing is left after it.
  if (!parse_time(s, t) || !parse_zone(s, t)) return std::nullopt;
  return t;
}

// --- zones ---------------------------------------------------------------

namespace {

std::unique_ptr<icu::TimeZone> make_zone(const std::string& name) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
  // For a name it does not know ICU returns its "unknown" zone, which behaves like GMT, instead of
  // failing. Without this test a misspelt zone would silently be read as UTC.
  if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
  return zone;
}

// Milliseconds since 1970 as though the wall time were UTC; subtracting the zone's offset then
// gives the real instant.
std::int64_t wall_ms(const WallTime& t) {
  return days_from_civil(t.year, t.month, t.day) * MS_PER_DAY + ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL +
         t.millisecond;
}

// The zone's offset at an instant, in milliseconds.
std::int64_t offset_at(const icu::TimeZone& zone, std::int64_t utc_ms) {
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The false says that the time passed is UTC, not local. raw is the standard offset and dst the
  // daylight part, so the total is their sum.
  zone.getOffset(static_cast<UDate>(utc_ms), false, raw, dst, status);
  return U_SUCCESS(status) ? static_cast<std::int64_t>(raw) + dst : 0;
}

// "2026-06-10"
std::string date_text(int y, int m, int d) {
  std::string out = "0000-00-00";
  // Writes the year's digits from the right over the zeros, so the result has a fixed width and
  // sorts as text in date order. It holds years 0 to 9999.
  for (int i = 3; i >= 0; --i, y /= 10) out[static_cast<std::size_t>(i)] = static_cast<char>('0' + y % 10);
  out[5] = static_cast<char>('0' + m / 10), out[6] = static_cast<char>('0' + m % 10);
  out[8] = static_cast<char>('0' + d / 10), out[9] = static_cast<char>('0' + d % 10);
  return out;
}

}  // namespace

Clock::Clock(const std::string& file_zone) {
  {
    // ICU reads the computer's zone (TZ, /etc/localtime) into static
    // buffers of its own; reads from two requests at once must not overlap.
    static std::mutex detecting;
    std::lock_guard<std::mutex> lock(detecting);
    host_zone_.reset(icu::TimeZone::detectHostTimeZone());
  }
  // Ensures host_zone_ is usable even where the computer's zone cannot be determined; local dates
  // are then UTC dates.
  if (!host_zone_ || *host_zone_ == icu::TimeZone::getUnknown()) host_zone_ = make_zone("UTC");
  if (file_zone.empty()) {
    // Each pointer owns its zone, so the file's zone has to be a copy, not a second pointer to the
    // host's.
    file_zone_.reset(host_zone_->clone());
  } else {
    file_zone_ = make_zone(file_zone);
    if (!file_zone_) throw std::invalid_argument("unknown time zone: " + file_zone);
  }
}

// Defined here because the header only declares icu::TimeZone, and unique_ptr needs the complete
// type to delete it.
Clock::~Clock() = default;

std::int64_t Clock::zone_to_utc(const icu::TimeZone& zone, std::int64_t wall, bool later) const {
  // A wall time that occurs twice (the hour repeated when clocks go back) is
  // taken at its first occurrence; one that never occurs (the hour skipped
  // when they go forward) is read with the offset before the change.
  if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone)) {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The first option is for skipped times, the second for repeated ones. In New York 01:30 on
    // 2026-11-01 gives 05:30 UTC, or 06:30 UTC with later; the skipped 02:30 on 2026-03-08 gives
    // 07:30 UTC.
    basic->getOffsetFromLocal(static_cast<UDate>(wall), UCAL_TZ_LOCAL_FORMER,
                              later ? UCAL_TZ_LOCAL_LATTER : UCAL_TZ_LOCAL_FORMER, raw, dst, status);
    if (U_SUCCESS(status)) return wall - raw - dst;
  }
  // Without local lookup the offset is found in two steps: first as if the wall time were UTC,
  // then again at the instant that this yields.
  std::int64_t guess = wall - offset_at(zone, wall);
  return wall - offset_at(zone, guess);
}

std::optional<std::int64_t> Clock::to_utc_ms(const WallTime& time) {
  std::int64_t wall = wall_ms(time);
  // Cleared first because the paths with a stated offset or an unknown zone return without setting
  // it.
  skipped_ = false;
  if (time.has_offset) return wall - time.offset_minutes * 60'000LL;
  if (!time.zone.empty()) {
    // Keeps the last named zone, so a file that repeats one abbreviation looks it up once. A
    // failed lookup is kept too, as a null zone under its name.
    if (named_id_ != time.zone) {
      named_zone_ = make_zone(time.zone);
      named_id_ = time.zone;
    }
    if (!named_zone_) return std::nullopt;
    std::int64_t utc = zone_to_utc(*named_zone_, wall);
    // Converting back shows a skipped time: 02:30 read as 07:30 UTC comes back as 03:30, which
    // differs from what was written.
    skipped_ = utc + offset_at(*named_zone_, utc) != wall;
    return utc;
  }
  // The hour repeated when clocks go back is told apart by sequence: a file
  // in time order that steps back into it is in its second occurrence.
  std::int64_t utc = zone_to_utc(*file_zone_, wall);
  // After 01:50 summer time in New York (05:50 UTC), a row at 01:10 first reads as 05:10, which is
  // earlier; its second occurrence, 06:10, is not, so it is taken. For times that occur once both
  // readings are equal and the row keeps its earlier instant.
  if (utc < last_utc_) {
    std::int64_t second = zone_to_utc(*file_zone_, wall, true);
    if (second != utc && second >= last_utc_) utc = second;
  }
  // Updated even when a row goes back in time, so later rows are compared with that row and not
  // with the latest instant seen. Times with their own offset or zone do not touch it.
  last_utc_ = utc;
  skipped_ = utc + offset_at(*file_zone_, utc) != wall;
  return utc;
}

void Clock::local(std::int64_t utc_ms, std::string& date, std::string& time) const {
  std::int64_t wall = utc_ms + offset_at(*host_zone_, utc_ms);
  // Rounds down for instants before 1970: a wall of -1 gives day -1 with 86,399,999 ms in the day,
  // where plain division would give day 0 and a negative time.
  std::int64_t days = wall >= 0 ? wall / MS_PER_DAY : (wall - MS_PER_DAY + 1) / MS_PER_DAY;
  std::int64_t in_day = wall - days * MS_PER_DAY;
  int y = 0, m = 0, d = 0;
  civil_from_days(days, y, m, d);
  date = date_text(y, m, d);
  // Seconds are dropped, not rounded. Minute 754 gives the digits 1, 2, 3 and 4, that is "12:34".
  int minutes = static_cast<int>(in_day / 60'000);
  time = "00:00";
  time[0] = static_cast<char>('0' + minutes / 600);
  time[1] = static_cast<char>('0' + minutes / 60 % 10);
  time[3] = static_cast<char>('0' + minutes % 60 / 10);
  time[4] = static_cast<char>('0' + minutes % 10);
}

std::string Clock::date_in(std::int64_t utc_ms, const std::string& zone_name) {
  // Shares the cached zone with to_utc_ms, so alternating calls with different names load a zone
  // each time.
  if (named_id_ != zone_name) {
    named_zone_ = make_zone(zone_name);
    named_id_ = zone_name;
  }
  // An unknown zone name gives the UTC date instead of an error.
  std::int64_t wall = utc_ms + (named_zone_ ? offset_at(*named_zone_, utc_ms) : 0);
  std::int64_t days = wall >= 0 ? wall / MS_PER_DAY : (wall - MS_PER_DAY + 1) / MS_PER_DAY;
  int y = 0, m = 0, d = 0;
  civil_from_days(days, y, m, d);
  return date_text(y, m, d);
}

// --- contract names ------------------------------------------------------

namespace {

// The position is the month less one: H is at index 2, March, and Z at 11, December.
// root_month_year and ContractName::code both rely on this order.
constexpr std::string_view MONTH_LETTERS = "FGHJKMNQUVXZ";
constexpr std::array<std::string_view, 12> MONTH_NAMES = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool is_root(std::string_view s) {
  if (s.empty() || s.size() > 8) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// The year a contract month means when the name gives one digit (or two).
int place_year(int digits, int count, int month, std::int64_t near_ms) {
  if (count == 2) return 2000 + digits;
  if (count == 4) return digits;
  int y = 0, m = 0, d = 0;
  civil_from_days(near_ms >= 0 ? near_ms / MS_PER_DAY : 0, y, m, d);
  // Puts the digit into the current decade, then moves on ten years if that month has passed. In
  // April 2026, M6 is June 2026, while H6 becomes March 2036 and Z5 December 2035.
  int year = y - y % 10 + digits;
  if (year < y || (year == y && month < m)) year += 10;
  return year;
}

// "MNQH5", "MNQH25": root, month letter, one or two year digits.
std::optional<ContractName> root_month_year(std::string_view s, std::int64_t near_ms) {
  std::size_t n = s.size();
  std::size_t digits = 0;
  while (digits < n && digits < 2 && is_digit(s[n - 1 - digits])) ++digits;
  // Beyond the digits there must be a month letter and at least one character of root.
  if (digits == 0 || n < digits + 2) return std::nullopt;
  // Reading from the end keeps roots that contain digits or month letters whole: "M2KH5" gives
  // root M2K, letter H and digit 5. With three final digits a digit lands here and the name is
  // refused.
  char letter = s[n - 1 - digits];
  std::size_t month_at = MONTH_LETTERS.find(letter);
  if (month_at == std::string_view::npos) return std::nullopt;
  std::string_view root = s.substr(0, n - 1 - digits);
  if (!is_root(root)) return std::nullopt;
  int year_digits = 0;
  for (std::size_t i = n - digits; i < n; ++i) year_digits = year_digits * 10 + (s[i] - '0');
  ContractName c;
  c.root = std::string(root);
  c.month = static_cast<int>(month_at) + 1;
  c.year = place_year(year_digits, static_cast<int>(digits), c.month, near_ms);
  return c;
}

}  // namespace

bool contract_fits(const ContractName& c, std::int64_t near_ms) {
  int y = 0, m = 0, d = 0;
  civil_from_days(near_ms >= 0 ? near_ms / MS_PER_DAY : 0, y, m, d);
  // Counts months so that years and months compare as one number. Near April 2026, 24316, June
  // 2026 is 24318 and fits; April 2036 is exactly 120 months on and does not. A name without a
  // month has 0 and never fits.
  int contract = c.year * 12 + c.month, near = y * 12 + m;
  return contract >= near && contract - 120 < near;
}

std::string ContractName::code() const {
  if (month < 1 || month > 12) return "";
  return std::string(1, MONTH_LETTERS[month - 1]) + std::to_string(year % 10);
}

std::string_view exchange_root(std::string_view root) {
  static constexpr std::pair<std::string_view, std::string_view> ALIASES[] = {
      {"EP", "ES"}, {"ENQ", "NQ"}, {"CLE", "CL"}, {"GCE", "GC"}, {"TYA", "ZN"}, {"USA", "ZB"}};
  for (auto [alias, real] : ALIASES)
    if (root == alias) return real;
  // Returns the argument's own view when there is no alias, so the result must not outlive the
  // text passed in.
  return root;
}

// Brings the name to upper case, strips a leading slash and a ":" suffix, then picks the form by
// the separator found: space, underscore, dot or none. Only the "CON.F" and "F" forms translate
// the root; the others keep it as written.
std::optional<ContractName> parse_contract(std::string_view name, std::int64_t near_ms) {
  std::string text = upper(trim_spaces(name));
  // The views below point into text, so every root is copied into its ContractName before
  // returning.
  std::string_view s = text;
  if (starts_with(s, "/")) s.remove_prefix(1);
  if (auto colon = s.find(':'); colon != std::string_view::npos) s = s.substr(0, colon);
  // NinjaTrader: "MNQ 03-25", "MNQ MAR25", "NQ ##-##".
  if (auto space = s.find(' '); space != std::string_view::npos) {
    std::string_view root = s.substr(0, space), month = trim_spaces(s.substr(space + 1));
    if (!is_root(root)) return std::nullopt;
    ContractName c;
    c.root = std::string(root);
    if (month == "##-##") return c;
    int mm = 0, yy = 0;
    // Works on a copy, so that month is still whole for the month names if the numeric form fails
    // halfway.
    std::string_view m = month;
    if (take_digits(m, 2, 2, mm) && take(m, '-') && take_digits(m, 2, 2, yy) && m.empty() && mm >= 1 && mm <= 12) {
      c.month = mm, c.year = 2000 + yy;
      return c;
    }
    for (std::size_t i = 0; i < MONTH_NAMES.size(); ++i) {
      if (!starts_with(month, MONTH_NAMES[i])) continue;
      std::string_view y = month.substr(3);
      if (take_digits(y, 2, 2, yy) && y.empty()) {
        c.month = static_cast<int>(i) + 1, c.year = 2000 + yy;
        return c;
      }
    }
    return std::nullopt;
  }
  // "ESU25_FUT_CME"
  if (auto underscore = s.find('_'); underscore != std::string_view::npos) s = s.substr(0, underscore);
  if (s.find('.') != std::string_view::npos) {
    std::vector<std::string_view> parts;
    // Splits at every dot and keeps empty parts, so the part counts below depend on the dots
    // alone.
    for (std::size_t at = 0;;) {
      std::size_t dot = s.find('.', at);
      parts.push_back(s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
      if (dot == std::string_view::npos) break;
      at = dot + 1;
    }
    // "CON.F.US.MNQ.H25": root and month in parts of their own.
    if (parts.size() == 5 && parts[0] == "CON" && parts[1] == "F") {
      auto c = root_month_year(std::string(parts[3]) + std::string(parts[4]), near_ms);
      // Joining the parts could move the border between root and month: "MNQH" and "25" would read
      // as MNQ with month H. Comparing the root with its own part refuses that.
      if (c && c->root == parts[3]) {
        c->root = std::string(exchange_root(c->root));
        return c;
      }
      return std::nullopt;
    }
    // "F.US.MNQH25"
    if (parts.size() == 3 && parts[0] == "F") {
      auto c = root_month_year(parts[2], near_ms);
      if (c) c->root = std::string(exchange_root(c->root));
      return c;
    }
    // "MESU6.CME", "CM.MNQU6": the one part that reads as a contract.
    for (auto part : parts)
      if (auto c = root_month_year(part, near_ms)) return c;
    return std::nullopt;
  }
  return root_month_year(s, near_ms);
}

}  // namespace kovra::platform
