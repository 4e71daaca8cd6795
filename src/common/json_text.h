// The program's two JSON text forms and the double formatting they share.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kovra {

// Rows keep the query's column order; the response writer sorts keys itself.
using Json = nlohmann::ordered_json;

// Shortest text that reads back as the same double, always with a fraction or
// an exponent: 50000.0, 0.25, 1e+16, 1e-05, 5e-324, -0.0. Exponent form when
// the decimal exponent is below -4 or at least 16. Only for finite values.
std::string format_double(double value);
// The same text appended to `out`.
void append_double(std::string& out, double value);

// The response form: compact, object keys sorted by their bytes, everything
// outside ASCII as \uXXXX (lower-case hex, surrogate pairs beyond the BMP),
// doubles by format_double, non-finite doubles as null. No line end.
std::string to_response_json(const Json& value);
// The same form appended to `out`: one value, or one string with its quotes,
// for answers written piece by piece rather than built as one Json first.
void append_response_json(std::string& out, const Json& value);
void append_response_string(std::string& out, std::string_view text);

// The export form: one line, ", " and ": " separators, keys in stored order,
// UTF-8 as itself, only '"', '\\' and control characters escaped, non-finite
// doubles as Infinity / -Infinity / NaN.
void append_export_json(std::string& out, const Json& value);
std::string to_export_json(const Json& value);
// A JSON string literal in the export form, quotes included.
void append_export_string(std::string& out, std::string_view text);

}  // namespace kovra
