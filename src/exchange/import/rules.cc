#include "exchange/import/rules.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/values.h"

namespace kovra::importing {

namespace {

constexpr double MAX_ACCOUNT_AMOUNT = 1e9;
constexpr double MAX_WHOLE = 2e9;

}  // namespace

std::string failure_kind(const std::exception& e) {
  if (dynamic_cast<const BadValue*>(&e)) return "BadValue";
  if (dynamic_cast<const SQLite::Exception*>(&e)) return "DatabaseError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  return "Error";
}

std::string number_text(const Json& v) {
  if (v.is_number_integer()) return v.dump();
  double d = v.get<double>();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return format_double(d);
}

// The text rule; nothing for values of a kind no export writes.
std::optional<std::string> text_of(const Json& v) {
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return number_text(v);
  return std::nullopt;
}

// A text column: the default when the key is absent, else the text rule.
std::string text_field(const Json& entry, const char* key, const std::string& absent) {
  auto it = entry.find(key);
  if (it == entry.end()) return absent;
  auto text = text_of(*it);
  if (!text) throw BadValue(std::string(key) + " is not a text");
  return *text;
}

std::optional<double> float_or_none(const Json& v) {
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return std::nullopt;
  return reads_as_number(v);
}

std::int64_t int_or(const Json& v, std::int64_t fallback) {
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return fallback;
  auto d = reads_as_number(v);
  if (!d || !std::isfinite(*d)) return fallback;
  return static_cast<std::int64_t>(std::clamp(std::trunc(*d), -MAX_WHOLE, MAX_WHOLE));
}

std::int64_t int_field(const Json& entry, const char* key, std::int64_t fallback) {
  auto it = entry.find(key);
  return it == entry.end() ? fallback : int_or(*it, fallback);
}

// Absent and null give `fallback`; NaN gives 0 (the column cannot hold it).
double account_amount(const Json& entry, const char* key, double fallback) {
  auto it = entry.find(key);
  std::optional<double> d;
  if (it != entry.end() && !it->is_null()) d = reads_as_number(*it);
  double x = d.value_or(fallback);
  if (std::isnan(x)) return 0.0;
  return std::clamp(x, 0.0, MAX_ACCOUNT_AMOUNT);
}

// A price: NULL for nothing and for NaN, which the column cannot hold.
Json price_field(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return nullptr;
  auto d = float_or_none(*it);
  if (!d || std::isnan(*d)) return nullptr;
  return *d;
}

// An amount of a NOT NULL column: nothing, zero and NaN give 0.0.
double amount_field(const Json& entry, const char* key) {
  Json v = price_field(entry, key);
  return v.is_null() ? 0.0 : v.get<double>();
}

std::optional<std::string> accepted_id(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return normalize_uuid(it->get_ref<const std::string&>());
}

bool one_of(const std::optional<std::string>& text, std::initializer_list<std::string_view> allowed) {
  return text && std::find(allowed.begin(), allowed.end(), *text) != allowed.end();
}

// The text of an enumerated field, or nothing when it has no text form.
std::optional<std::string> enum_field(const Json& entry, const char* key, bool required) {
  auto it = entry.find(key);
  if (it == entry.end()) return required ? std::nullopt : std::optional<std::string>("");
  if (required && it->is_null()) return std::nullopt;
  return text_of(*it);
}

std::string extension_for(const Json& entry) {
  static const std::pair<std::string_view, const char*> table[] = {{"image/png", ".png"},
                                                                   {"image/jpeg", ".jpg"},
                                                                   {"image/gif", ".gif"},
                                                                   {"image/webp", ".webp"},
                                                                   {"image/bmp", ".bmp"}};
  auto it = entry.find("mime_type");
  if (it != entry.end() && it->is_string())
    for (const auto& [mime, ext] : table)
      if (it->get_ref<const std::string&>() == mime) return ext;
  return ".jpg";
}
}  // namespace kovra::importing
