/*
 * Checks a token against JSON's number grammar in one pass from left to right, so that mend()
 * rewrites only well-formed numbers.
 */
#include "exchange/import/upload_stream.h"

namespace kovra::importing {

bool is_json_number(std::string_view t) {
  std::size_t i = 0, n = t.size();
  auto digits = [&] {
    std::size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && t[i] == '-') ++i;
  // A leading zero stands alone: "0.5" passes, while "01" stops at the 1 and fails the final i ==
  // n.
  if (i < n && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}
}  // namespace kovra::importing
