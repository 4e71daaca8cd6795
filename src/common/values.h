// Small value helpers shared by the handlers: identifiers, number reading,
// rounding, local times and Unicode text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"

namespace kovra {

// --- identifiers ---------------------------------------------------------
std::string new_uuid();  // version 4, lower-case, hyphenated
// 8-4-4-4-12 hex digits with hyphens, or 32 hex digits without, any case.
bool is_valid_uuid(std::string_view text);
// The lower-cased text when valid; hyphens are neither added nor removed.
std::optional<std::string> normalize_uuid(std::string_view text);

// ASCII letters lower-cased, every other byte kept (extensions, header
// values, host names).
std::string ascii_lower(std::string_view text);

// --- numbers -------------------------------------------------------------
// A decimal number text: optional sign, digits with optional fraction and
// exponent, ASCII white space around it. With allow_special, the words inf,
// infinity and nan (any case, optional sign) read as those values. Decimal
// texts beyond the range of a double read as +-infinity.
std::optional<double> parse_decimal(std::string_view text, bool allow_special);
// Whole-number text: optional sign and digits, white space around it.
std::optional<std::int64_t> parse_whole(std::string_view text);
// "Reads as a number": a JSON number, true/false (1/0), or a decimal text
// (infinity and not-a-number texts included).
std::optional<double> reads_as_number(const Json& value);

// Nearest multiple of 10^-places to the exact binary value, ties to even.
double round_to(double value, int places);

// Compensated (Neumaier) summation in list order.
class NeumaierSum {
 public:
  void add(double x);
  double value() const { return sum_ + comp_; }

 private:
  double sum_ = 0.0;
  double comp_ = 0.0;
};

// --- local time ------------------------------------------------------------
std::string local_now_iso();  // YYYY-MM-DDTHH:MM:SS[.ffffff]
std::string local_today();    // YYYY-MM-DD
int local_year();

// --- Unicode text (ICU) ----------------------------------------------------
std::string unicode_trim(std::string_view text);   // Unicode white space, both ends
std::string unicode_lower(std::string_view text);  // full lower-casing
size_t code_point_count(std::string_view text);
std::string first_code_points(std::string_view text, size_t n);

// Bounds of the texts a user types: a day's plan or review, a tag list, and
// the short names and labels (an instrument, a time). Longer texts are
// refused rather than stored: every backup would carry them from then on.
inline constexpr size_t MAX_LONG_TEXT_CHARS = 100000;
inline constexpr size_t MAX_TAGS_CHARS = 1000;
inline constexpr size_t MAX_LABEL_CHARS = 200;
// "<field> too long (max N characters)" when the text has more than `max`
// code points; nothing otherwise.
std::optional<std::string> too_long(std::string_view field, std::string_view text, size_t max);

// Split at commas, trim each piece, drop empty pieces.
std::vector<std::string> split_tags(std::string_view text);

}  // namespace kovra
