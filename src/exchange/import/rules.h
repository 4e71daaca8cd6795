// The conversion rules of the import: how a value of an export document
// becomes the value of a column. Every rule is lenient the way exports of
// older versions need (numbers as texts, absent keys) and refuses what no
// export writes (BadValue), so that such an entry fails instead of storing a
// made-up value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace kovra::importing {

// A value of a kind no export writes (true, an array, an object) where a
// text is expected. Such an entry fails rather than storing a made-up text.
struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The kind of a failure as the log names it ("BadValue", "DatabaseError",
// "OSError", "Error").
std::string failure_kind(const std::exception& e);

std::string number_text(const Json& v);
// The text rule; nothing for values of a kind no export writes.
std::optional<std::string> text_of(const Json& v);
// A text column: the default when the key is absent, else the text rule.
std::string text_field(const Json& entry, const char* key, const std::string& absent);
std::optional<double> float_or_none(const Json& v);
std::int64_t int_or(const Json& v, std::int64_t fallback);
std::int64_t int_field(const Json& entry, const char* key, std::int64_t fallback);
// Absent and null give `fallback`; NaN gives 0 (the column cannot hold it).
double account_amount(const Json& entry, const char* key, double fallback);
// A price: NULL for nothing and for NaN, which the column cannot hold.
Json price_field(const Json& entry, const char* key);
// An amount of a NOT NULL column: nothing, zero and NaN give 0.0.
double amount_field(const Json& entry, const char* key);
std::optional<std::string> accepted_id(const Json& entry, const char* key);
bool one_of(const std::optional<std::string>& text, std::initializer_list<std::string_view> allowed);
// The text of an enumerated field, or nothing when it has no text form.
std::optional<std::string> enum_field(const Json& entry, const char* key, bool required);
// The file extension an image entry's "mime_type" stands for (".jpg" when unknown).
std::string extension_for(const Json& entry);

}  // namespace kovra::importing
