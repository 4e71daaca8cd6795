// The two JSON text forms and their shared double formatting.
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace kovra {
namespace {

// Pins down, byte for byte, the text that numbers and whole JSON values turn into. format_double
// is checked alone first, against fixed texts and by reading random values back. The other two
// tests send Json values through to_response_json and to_export_json, whose outputs differ in
// spacing, key order, escaping and what becomes of infinities and NaN.
TEST(JsonText, DoublesInTheirShortestFormWithAFractionKept) {
  const std::pair<double, const char*> cases[] = {
      {50000.0, "50000.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.25, "0.25"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_double(value), text);

  // Every text reads back as the same double.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random numbers reach every exponent and both signs; patterns that
    // are infinite or NaN are skipped below.
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = format_double(d);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    // A point or an exponent must be present, so that a reader takes 2.0 for a float and not for
    // the integer 2.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

TEST(JsonText, ResponseFormIsCompactSortedAndAscii) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = Json::array({true, false, nullptr, 2.0, -3});
  v["\xc3\xa9"] = "caf\xc3\xa9 \xf0\x9f\x93\x88";
  v["Beta"] = Json::object({{"y", HUGE_VAL}, {"x", std::nan("")}});
  // The explicit length of 11 keeps the closing zero byte, where a plain C string would end.
  v["ctl"] = std::string("a\"b\\c\n\t\x01\x7f/\0", 11);
  v["big"] = 18446744073709551615ULL;
  // Keys sort by their bytes: capitals come before small letters, and the key starting with byte
  // c3 comes last.
  EXPECT_EQ(to_response_json(v),
            R"({"Beta":{"x":null,"y":null},"alpha":[true,false,null,2.0,-3],"big":18446744073709551615,)"
            R"("ctl":"a\"b\\c\n\t\u0001\u007f/\u0000","zeta":1,"\u00e9":"caf\u00e9 \ud83d\udcc8"})");
  EXPECT_EQ(to_response_json(Json::object()), "{}");
  EXPECT_EQ(to_response_json(Json::array()), "[]");
  // Bytes that are not UTF-8 still give valid JSON.
  std::string bad = to_response_json(Json(std::string("a\xff")));
  EXPECT_EQ(bad, R"("a\ufffd")");
}

TEST(JsonText, ExportFormKeepsOrderUtf8AndNonFiniteWords) {
  Json v = Json::object();
  v["version"] = "1.0.0";
  v["b"] = Json::array({1, 2.5, HUGE_VAL, -HUGE_VAL, std::nan("")});
  v["a"] = "caf\xc3\xa9 \xf0\x9f\x93\x88 \"q\" \\ \n";
  v["nested"] = Json::object({{"z", nullptr}, {"y", Json::array()}});
  EXPECT_EQ(to_export_json(v),
            "{\"version\": \"1.0.0\", \"b\": [1, 2.5, Infinity, -Infinity, NaN], "
            "\"a\": \"caf\xc3\xa9 \xf0\x9f\x93\x88 \\\"q\\\" \\\\ \\n\", \"nested\": {\"z\": null, \"y\": []}}");
  std::string s;
  // Byte c3 opens a two-byte character but 28 cannot continue it, so c3 alone is replaced and the
  // bracket survives.
  append_export_string(s, std::string("x\xc3\x28\x1f", 4));
  EXPECT_EQ(s, "\"x\xef\xbf\xbd(\\u001f\"");
}

}  // namespace
}  // namespace kovra
