#include "common/json_text.h"

#include "common/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kovra {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned code) {
  out += "\\u";
  out += HEX[(code >> 12) & 0xF];
  out += HEX[(code >> 8) & 0xF];
  out += HEX[(code >> 4) & 0xF];
  out += HEX[code & 0xF];
}

// Escapes shared by both forms; returns false for characters it leaves alone.
bool append_common_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    default:
      if (c < 0x20) {
        append_u_escape(out, c);
        return true;
      }
      return false;
  }
}

// Decodes one UTF-8 sequence at text[i]; malformed input yields U+FFFD and
// consumes one byte, so that stored bytes that are not UTF-8 still give valid
// JSON.
unsigned decode_utf8(std::string_view text, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned c = b(i);
  size_t need = 0;
  unsigned cp = 0, min = 0;
  if (c < 0x80) {
    ++i;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    need = 1;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    need = 2;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    need = 3;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size() || (b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += need + 1;
  return cp;
}

// DEL (0x7f) is left out of the runs: the response form escapes it, as it
// escapes everything outside the printable ASCII range.
constexpr bool is_plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// True when none of the eight bytes needs an escape or is beyond ASCII
// (bit tricks on a 64-bit word: a byte is zero iff (b - 1) & ~b has its top
// bit set).
inline bool word_is_plain_ascii(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGH; };
  std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGH;  // some byte < 0x20 (or >= 0x80, caught below)
  return !((w & HIGH) | below_space | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\')) |
           has_zero(w ^ (ONES * 0x7f)));
}

// The end of the run of characters from `i` on that are copied as they are.
size_t plain_ascii_run_end(std::string_view text, size_t i) {
  while (i + 8 <= text.size()) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (!word_is_plain_ascii(w)) break;
    i += 8;
  }
  while (i < text.size() && is_plain_ascii(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// A quoted JSON string: ASCII with the common escapes, and each decoded
// character beyond ASCII handed to `non_ascii` with the bytes it came from.
template <bool ESCAPE_DEL, class NonAscii>
void append_quoted(std::string& out, std::string_view text, NonAscii non_ascii) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // Runs that need no escape (Base64 thumbnails are one long run) are
    // copied whole.
    size_t run = plain_ascii_run_end(text, i);
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (ESCAPE_DEL && c == 0x7f)
        append_u_escape(out, c);
      else if (!append_common_escape(out, c))
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t start = i;
    unsigned cp = decode_utf8(text, i);
    non_ascii(cp, text.substr(start, i - start));
  }
  out += '"';
}

// A double: the response form has no text for a value that is not finite
// and writes null; the document writes Infinity, -Infinity and NaN.
template <JsonForm FORM>
void append_number(std::string& out, double d) {
  if (std::isfinite(d))
    append_double(out, d);
  else if (FORM == JsonForm::response)
    out += "null";
  else if (std::isnan(d))
    out += "NaN";
  else
    out += d > 0 ? "Infinity" : "-Infinity";
}

// A whole value in either form; the forms differ in separators, in key
// order, in strings and in doubles that are not finite.
template <JsonForm FORM>
void append_tree(std::string& out, const Json& v) {
  constexpr bool RESPONSE = FORM == JsonForm::response;
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      append_number<FORM>(out, v.get<double>());
      break;
    case Json::value_t::string:
      if constexpr (RESPONSE)
        append_response_string(out, v.get_ref<const std::string&>());
      else
        append_export_string(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += RESPONSE ? "," : ", ";
        first = false;
        append_tree<FORM>(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      auto member = [&](const std::string& key, const Json& value) {
        if (!first) out += RESPONSE ? "," : ", ";
        first = false;
        if constexpr (RESPONSE)
          append_response_string(out, key);
        else
          append_export_string(out, key);
        out += RESPONSE ? ":" : ": ";
        append_tree<FORM>(out, value);
      };
      if constexpr (RESPONSE) {
        std::vector<Json::const_iterator> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
        for (const auto& it : members) member(it.key(), it.value());
      } else {
        for (auto it = v.begin(); it != v.end(); ++it) member(it.key(), it.value());
      }
      out += '}';
      break;
    }
    default:
      out += "null";
      break;
  }
}

}  // namespace

void append_response_string(std::string& out, std::string_view text) {
  append_quoted<true>(out, text, [&out](unsigned cp, std::string_view) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_u_escape(out, 0xD800 + (cp >> 10));
      append_u_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  });
}

void append_response_json(std::string& out, const Json& value) { append_tree<JsonForm::response>(out, value); }

void append_json(std::string& out, const Json& value, JsonForm form) {
  if (form == JsonForm::response)
    append_tree<JsonForm::response>(out, value);
  else
    append_tree<JsonForm::document>(out, value);
}

void JsonWriter::value(double d) {
  before_value();
  if (form_ == JsonForm::response)
    append_number<JsonForm::response>(out_, d);
  else
    append_number<JsonForm::document>(out_, d);
}

// Written into a stack buffer from to_chars' shortest scientific form: the
// answers of thousands of trades format tens of thousands of doubles.
void append_double(std::string& out, double value) {
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  // sci looks like "-1.2345e+02": sign, digits around the point, exponent.
  const char* p = sci;
  char text[48];  // at most a sign, 17 digits, "0.000" or ".0", and "e-308"
  char* o = text;
  if (*p == '-') *o++ = *p++;
  char digits[24];
  std::size_t n = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= 16) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      o = std::copy(digits + 1, digits + n, o);
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    int e = std::abs(exponent);
    if (e < 10) *o++ = '0';
    o = std::to_chars(o, text + sizeof text, e).ptr;
  } else if (exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -exponent - 1, '0');
    o = std::copy(digits, digits + n, o);
  } else {
    std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    if (n <= int_len) {
      o = std::copy(digits, digits + n, o);
      o = std::fill_n(o, int_len - n, '0');
      *o++ = '.';
      *o++ = '0';
    } else {
      o = std::copy(digits, digits + int_len, o);
      *o++ = '.';
      o = std::copy(digits + int_len, digits + n, o);
    }
  }
  out.append(text, o);
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

std::string to_response_json(const Json& value) {
  std::string out;
  append_tree<JsonForm::response>(out, value);
  return out;
}

// Bytes that are not UTF-8 become U+FFFD: written raw they would make the
// whole document unreadable to a strict JSON reader, the import included.
void append_export_string(std::string& out, std::string_view text) {
  append_quoted<false>(out, text, [&out](unsigned, std::string_view bytes) {
    out.append(bytes.size() == 1 ? std::string_view("\xef\xbf\xbd") : bytes);
  });
}

void append_export_json(std::string& out, const Json& v) { append_tree<JsonForm::document>(out, v); }

std::string to_export_json(const Json& value) {
  std::string out;
  append_export_json(out, value);
  return out;
}

}  // namespace kovra
