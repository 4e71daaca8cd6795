// Value helpers: identifiers, number reading, rounding, summation, local
// times and Unicode text.
#include "common/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

namespace kovra {
namespace {

// Checks the value helpers one by one, mostly with tables that pair an input with its exact
// result, where a null pointer or nullopt marks input that must be refused. The helpers take their
// input as arguments, apart from new identifiers and local times, which differ on each call and
// are therefore matched against patterns. The tests share no state and can run in any order.
TEST(Values, UuidsAreCheckedAndLowerCasedWithoutChangingHyphens) {
  const std::pair<const char*, const char*> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0F8FAD5BD9CB469FA16570867728950E", "0f8fad5bd9cb469fa16570867728950e"},
      {"0f8fad5b-d9cb-469f-a165-70867728950", nullptr},     // 35 characters
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", nullptr},   // 37
      {"0f8fad5bd-9cb-469f-a165-70867728950e", nullptr},    // hyphen misplaced
      {"0f8fad5b-d9cb-469f-a165-70867728950g", nullptr},    // not hex
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", nullptr},  // braces
      {" 0f8fad5bd9cb469fa16570867728950e", nullptr},
      {"0f8fad5bd9cb469fa16570867728950", nullptr},
      {"0f8fad5b-d9cb-469f-a165-7086772895\xc3\xa9", nullptr},
      {"", nullptr},
  };
  for (const auto& [input, normal] : cases) {
    auto got = normalize_uuid(input);
    // The yes-or-no check and the normalizer must agree on every input: one accepts exactly when
    // the other returns a value.
    EXPECT_EQ(is_valid_uuid(input), normal != nullptr) << input;
    if (normal) {
      EXPECT_EQ(got, std::string(normal)) << input;
    } else {
      EXPECT_FALSE(got) << input;
    }
  }
  // A view of 37 bytes takes in the zero byte after a valid identifier. Passed as a C string it
  // would end at 36 and be accepted.
  EXPECT_FALSE(is_valid_uuid(std::string_view("0f8fad5b-d9cb-469f-a165-70867728950e\0", 37)));

  std::set<std::string> made;
  // The third group starts with the version digit 4 and the fourth with a variant digit of 8, 9, a
  // or b.
  const std::regex v4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  for (int i = 0; i < 100; ++i) {
    std::string id = new_uuid();
    EXPECT_TRUE(std::regex_match(id, v4)) << id;
    made.insert(id);
  }
  // A set drops duplicates, so a count of 100 means that no identifier came twice.
  EXPECT_EQ(made.size(), 100u);
}

TEST(Values, DecimalTextsAndWhatReadsAsANumber) {
  struct Case {
    Json value;
    std::optional<double> number;  // NaN stands for not-a-number
  };
  const double inf = HUGE_VAL, nan = std::nan("");
  // Booleans read as 1 and 0, while null, arrays and objects do not read at all. Texts may have
  // blanks around them and a sign, and need at least one digit unless they are one of the special
  // words. Too large an exponent gives infinity and is not refused.
  const Case cases[] = {
      {5, 5.0},
      {-2.5, -2.5},
      {true, 1.0},
      {false, 0.0},
      {"12", 12.0},
      {"  -3.25e2\t\n", -325.0},
      {"+.5", 0.5},
      {"7.", 7.0},
      {"1E3", 1000.0},
      {"1e999", inf},
      {"-1e999", -inf},
      {"inf", inf},
      {"-Infinity", -inf},
      {"NaN", nan},
      {"+nan", nan},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"1 2", std::nullopt},
      {"12abc", std::nullopt},
      {"infinit", std::nullopt},
      {"--1", std::nullopt},
      {"1_000", std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = reads_as_number(c.value);
    // Whether a number was read is settled first, because NaN is a result here and differs from
    // having none.
    ASSERT_EQ(got.has_value(), c.number.has_value()) << c.value.dump();
    if (!got) continue;
    // NaN is unequal to itself, so it needs its own test in place of EXPECT_EQ.
    if (std::isnan(*c.number)) {
      EXPECT_TRUE(std::isnan(*got)) << c.value.dump();
    } else {
      EXPECT_EQ(*got, *c.number) << c.value.dump();
    }
  }
  // Without the special words, only decimal texts read.
  EXPECT_FALSE(parse_decimal("inf", false));
  EXPECT_FALSE(parse_decimal("nan", false));
  EXPECT_EQ(parse_decimal(" 42 ", false), 42.0);
}

// Whole numbers too large for 64 bits are clamped to the nearest end of the range and not refused.
// Leading zeros do not switch to octal: "007" is 7. A fraction or an exponent is refused even when
// its value is whole, as in "1e3".
TEST(Values, WholeNumberTexts) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"3", 3},
      {" -12 ", -12},
      {"+7", 7},
      {"007", 7},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"abc", std::nullopt},
      {"12 3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_whole(text), expected) << text;
}

// Rounding looks at the value the double really holds. 0.125 is exact, so it is a true tie and
// goes to the even digit, 0.12. 2.675 is stored slightly below the tie and goes down to 2.67.
// Scaling by 100 first could round that difference away and give 2.68.
TEST(Values, RoundingIsToTheExactBinaryValueWithTiesToEven) {
  struct Case {
    double value;
    int places;
    double expected;
  };
  const Case cases[] = {
      {0.125, 2, 0.12},  // exact tie, even digit
      {0.375, 2, 0.38},  // exact tie, even digit upwards
      {2.675, 2, 2.67},  // binary value lies below the tie
      {1.005, 2, 1.0},   // likewise
      {2.5, 0, 2.0},         {3.5, 0, 4.0},     {-2.5, 0, -2.0},   {1.23456, 3, 1.235},
      {-1.23456, 3, -1.235}, {1e300, 2, 1e300}, {123.0, 4, 123.0}, {0.1 + 0.2, 2, 0.3},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to(c.value, c.places), c.expected) << c.value << " @" << c.places;
  // -0.0 equals 0.0 under ==, so the kept sign needs signbit to be seen.
  EXPECT_TRUE(std::signbit(round_to(-0.4, 0)));
  EXPECT_TRUE(std::isinf(round_to(HUGE_VAL, 2)));
  EXPECT_TRUE(std::isnan(round_to(std::nan(""), 2)));
}

// The sum carries the part each addition loses in a separate correction. For 1, 1e100, 1, -1e100
// the running total swallows both ones and ends at 0, while the correction has gathered 2, which
// value() must include.
TEST(Values, CompensatedSumKeepsWhatPlainAdditionLoses) {
  const std::pair<std::vector<double>, double> cases[] = {
      {{}, 0.0},
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
      {{1e100, 1.0, -1e100}, 1.0},
      {{1.0, 1e100, 1.0, -1e100}, 2.0},
      {{-0.5, 0.25}, -0.25},
  };
  for (const auto& [values, expected] : cases) {
    // A new sum for each case, as the correction would otherwise carry over.
    NeumaierSum sum;
    for (double v : values) sum.add(v);
    EXPECT_EQ(sum.value(), expected);
  }
}

TEST(Values, LocalTimesHaveTheirFixedForms) {
  // The six-digit fraction is optional, so readers of these times must accept both lengths.
  EXPECT_TRUE(std::regex_match(local_now_iso(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  EXPECT_TRUE(std::regex_match(local_today(), std::regex(R"(\d{4}-\d\d-\d\d)")));
  EXPECT_EQ(std::to_string(local_year()), local_today().substr(0, 4));
  // A fraction, when present, is never all zeros.
  for (int i = 0; i < 50; ++i) {
    std::string now = local_now_iso();
    // Without a fraction the text is 19 characters, so anything longer carries one.
    if (now.size() > 19) {
      EXPECT_NE(now.substr(19), ".000000");
    }
  }
}

TEST(Values, UnicodeTrimLowerCountAndCut) {
  // Blanks inside a text stay as they are. In the last case the outer bytes are not blanks, so the
  // trim stops at them and leaves the inner blanks alone.
  const std::pair<const char*, const char*> trims[] = {
      {"  plain  ", "plain"},
      {"\t\n\r\v\f x \t", "x"},
      {"\xc2\xa0\xe3\x80\x80name\xe2\x80\x83", "name"},  // no-break, ideographic, em space
      {"\xc2\x85x\xe2\x80\xa8", "x"},                    // next line, line separator
      {"a  b", "a  b"},
      {"   ", ""},
      {"\xff x \xfe", "\xff x \xfe"},  // bytes that are not UTF-8 stay
  };
  for (const auto& [in, out] : trims) EXPECT_EQ(unicode_trim(in), out) << in;

  const std::pair<const char*, const char*> lowers[] = {
      {"ABC Def", "abc def"},
      {"\xc3\x80\xc3\x89\xc3\x8e", "\xc3\xa0\xc3\xa9\xc3\xae"},                  // ÀÉÎ
      {"\xc4\xb0", "i\xcc\x87"},                                                 // İ: full lower-casing
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // final sigma
      {"\xe1\xba\x9e", "\xc3\x9f"},                                              // capital sharp s
  };
  for (const auto& [in, out] : lowers) EXPECT_EQ(unicode_lower(in), out) << in;

  // Lengths count code points, not bytes: the four bytes of one emoji count 1. A byte that is not
  // valid UTF-8 counts as one.
  const std::pair<const char*, size_t> counts[] = {
      {"", 0}, {"abc", 3}, {"\xc3\xa9t\xc3\xa9", 3}, {"\xf0\x9f\x93\x88", 1}, {"\xff\xfe", 2},
  };
  for (const auto& [in, n] : counts) EXPECT_EQ(code_point_count(in), n) << in;

  // The cut falls between characters: two code points here are three bytes. A limit past the end
  // returns the whole text.
  EXPECT_EQ(first_code_points("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
  EXPECT_EQ(first_code_points("\xf0\x9f\x93\x88x", 1), "\xf0\x9f\x93\x88");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
  EXPECT_EQ(first_code_points("ab", 0), "");
}

// Case is kept and tags that differ only in case both stay, in the order typed. A text of commas
// and blanks alone gives no tags, and blanks within a tag survive.
TEST(Values, TagsSplitAtCommasTrimmedWithoutEmptyPieces) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {" , ,", {}},
      {"a", {"a"}},
      {" a , b,,c ,", {"a", "b", "c"}},
      {"FOMC, Fomc", {"FOMC", "Fomc"}},
      {"\xe3\x80\x80news\xe3\x80\x80,x", {"news", "x"}},
      {"a b,c", {"a b", "c"}},
  };
  for (const auto& [text, tags] : cases) EXPECT_EQ(split_tags(text), tags) << text;
}

}  // namespace
}  // namespace kovra
