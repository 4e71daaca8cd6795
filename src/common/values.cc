/*
 * Turns loose text and JSON into checked values, and makes identifiers, local times and trimmed or
 * shortened strings. The number parsers trim ASCII white space, check the form and then convert,
 * returning nothing on bad input instead of throwing; the identifier checks take the text exactly
 * as given. Trimming, counting and cutting of Unicode text all step through next_code_point(), so
 * they agree on where a character ends and do not stop at malformed bytes.
 */
#include "common/values.h"

#include <sys/random.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace kovra {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only `a`, so `b` must already be lower case: ("INF", "inf") matches, ("inf", "INF") does
// not.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Validates the decimal grammar: [sign] (digits [. digits*] | . digits) [e [sign] digits].
bool is_decimal_text(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') {
    ++i;
    ++int_digits;
  }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      ++i;
      ++frac_digits;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return false;
  }
  return i == n;
}

icu::UnicodeString to_unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Decodes UTF-8 code points one by one; bytes that are not valid UTF-8 count
// as one code point each, so counting and cutting never fail.
size_t next_code_point(std::string_view s, size_t i, UChar32* cp) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  // U8_NEXT moves pos past the sequence and sets c negative when it is malformed. It reads the
  // first byte before checking the length, so callers must pass i below s.size().
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  *cp = c;
  return static_cast<size_t>(pos);
}

}  // namespace

// Straight from the kernel's generator, one call per identifier: imports
// make one for every trade, and libuuid reseeds its own fallback generator
// on each call, which cost more than inserting the row.
std::string new_uuid() {
  unsigned char raw[16];
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until all 16 are filled. Any other error throws, and no partly random identifier gets out.
  for (std::size_t got = 0; got < sizeof raw;) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += HEX[raw[i] >> 4];
    text += HEX[raw[i] & 0x0F];
  }
  return text;
}

// Checks the shape only, either 32 bare hex digits or 36 characters with hyphens; version and
// variant bits are not looked at.
bool is_valid_uuid(std::string_view s) {
  if (s.size() == 32) {
    for (char c : s)
      if (!is_hex(c)) return false;
    return true;
  }
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

std::optional<std::string> normalize_uuid(std::string_view s) {
  if (!is_valid_uuid(s)) return std::nullopt;
  // Only the letter case changes: a text of 32 digits comes back without hyphens.
  return ascii_lower(s);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::optional<double> parse_decimal(std::string_view text, bool allow_special) {
  std::string_view s = ascii_trim(text);
  if (s.empty()) return std::nullopt;
  if (allow_special) {
    std::string_view word = s;
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
      negative = word[0] == '-';
      word.remove_prefix(1);
    }
    // Must come before the grammar check, which accepts no words. "-Infinity" gives -HUGE_VAL; the
    // sign of "-nan" is dropped.
    if (equals_ignore_case(word, "inf") || equals_ignore_case(word, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignore_case(word, "nan")) return std::nan("");
  }
  if (!is_decimal_text(s)) return std::nullopt;
  // strtod needs a terminating zero, which a string_view does not promise. The grammar check above
  // also keeps out forms strtod itself would take, such as hexadecimal.
  std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);  // overflow gives +-HUGE_VAL
}

std::optional<std::int64_t> parse_whole(std::string_view text) {
  std::string_view s = ascii_trim(text);
  if (!s.empty() && s[0] == '+') {
    // from_chars does not accept a leading plus, so it is removed here. Without the check below,
    // "+-5" would then be read as -5.
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;  // one sign only
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be consumed: "12x" and "1.5" stop early, and a lone "-" does not advance
  // at all.
  if (res.ptr != s.data() + s.size()) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // Digits only, but too long for 64 bits: callers clamp, so saturate.
    bool all_digits = true;
    for (size_t i = (s[0] == '-') ? 1 : 0; i < s.size(); ++i)
      if (s[i] < '0' || s[i] > '9') all_digits = false;
    if (!all_digits) return std::nullopt;
    // 99999999999999999999 becomes INT64_MAX, and the same digits after a minus INT64_MIN.
    return s[0] == '-' ? INT64_MIN : INT64_MAX;
  }
  if (res.ec != std::errc()) return std::nullopt;
  return value;
}

// A string may also hold the special words, so the result can be infinite or NaN. Null, arrays and
// objects give nothing.
std::optional<double> reads_as_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>(), true);
  return std::nullopt;
}

double round_to(double value, int places) {
  if (!std::isfinite(value)) return value;
  // The largest doubles have 309 digits before the point; with sign and point that leaves 89
  // characters for `places`.
  char buf[400];
  // Rounds the exact binary value through its decimal text, avoiding the extra error of scaling by
  // a power of ten. 2.675 is stored slightly below that number, so two places give 2.67.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
  double out = value;
  std::from_chars(buf, res.ptr, out);
  return out;
}

void NeumaierSum::add(double x) {
  double t = sum_ + x;
  // Subtracting from the larger operand recovers the low part that the addition lost. With sum_ at
  // 1e16 and x = 1, t stays 1e16 and comp_ gains the missing 1. Compiler options that reorder
  // floating-point arithmetic would cancel this to zero.
  if (std::fabs(sum_) >= std::fabs(x))
    comp_ += (sum_ - t) + x;
  else
    comp_ += (x - t) + sum_;
  sum_ = t;
}

std::string local_now_iso() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  long frac = static_cast<long>(micros % 1000000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[48];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // A whole second is written without a fraction, so the text has 19 or 26 characters: 42
  // microseconds give ".000042". It carries no UTC offset.
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%06ld", frac);
    out += f;
  }
  return out;
}

std::string local_today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

int local_year() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

std::string unicode_trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  // Skip leading white space code points.
  while (begin < end) {
    UChar32 cp;
    size_t next = next_code_point(text, begin, &cp);
    // A malformed sequence has a negative cp and counts as text, so it ends the trim and is kept.
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    begin = next;
  }
  // Find the end of the last code point that is not white space.
  size_t last_end = begin;
  // Walks forward to the end, because white space inside the text is known to be trailing only
  // once nothing follows it. For " a b " begin is 1 and last_end finishes at 4, giving "a b"; text
  // of white space alone gives "".
  for (size_t i = begin; i < end;) {
    UChar32 cp;
    size_t next = next_code_point(text, i, &cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) last_end = next;
    i = next;
  }
  return std::string(text.substr(begin, last_end - begin));
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = to_unicode(text);
  // The root locale keeps the result independent of the system's language; Turkish rules, for one,
  // lower "I" to a dotless letter.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

size_t code_point_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) {
    UChar32 cp;
    i = next_code_point(text, i, &cp);
  }
  return n;
}

// Returns the message for the user, or nothing when the text fits, exactly `max` included. With
// max 3, "äöü" fits: six bytes but three code points.
std::optional<std::string> too_long(std::string_view field, std::string_view text, size_t max) {
  // A byte count within the bound needs no counting of code points.
  if (text.size() <= max || code_point_count(text) <= max) return std::nullopt;
  return std::string(field) + " too long (max " + std::to_string(max) + " characters)";
}

std::string first_code_points(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) {
    UChar32 cp;
    i = next_code_point(text, i, &cp);
  }
  // The cut falls between code points, never inside a UTF-8 sequence, though a letter may lose a
  // combining mark that follows it.
  return std::string(text.substr(0, i));
}

std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = unicode_trim(text.substr(start, comma - start));
    // Empty pieces vanish, so "a, ,b," gives "a" and "b". Order and duplicates are kept.
    if (!piece.empty()) out.push_back(std::move(piece));
    // After the last piece comma equals text.size(), so start moves one past it and the loop ends.
    start = comma + 1;
  }
  return out;
}

}  // namespace kovra
