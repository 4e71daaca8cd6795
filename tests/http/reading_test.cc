// How handlers read query strings and URL-encoded bodies, and the form of a
// JSON response as it leaves the server.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/handler.h"
#include "http/raw_http.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

// Absence and emptiness stay apart: "?tag" and "?tag=" give an empty string, while a missing or
// differently cased name gives nullopt. Splitting happens before decoding, so "a%26b&c=d" yields
// "a&b". Escapes that are not two hex digits stay as typed, as in "%zz%4". The fragment from "#"
// on is no part of the value.
TEST(Reading, QueryParametersDecodedAsAFormFirstValueWins) {
  struct Case {
    std::string target, name;
    std::optional<std::string> value;
  } cases[] = {
      {"/api/trades?tag=a+b", "tag", "a b"},
      {"/api/trades?tag=a%20b%2Bc", "tag", "a b+c"},
      {"/api/trades?tag=first&tag=second", "tag", "first"},
      {"/api/trades?tag=&tag=second", "tag", ""},
      {"/api/trades?tag", "tag", ""},
      {"/api/trades?x=1", "tag", std::nullopt},
      {"/api/trades", "tag", std::nullopt},
      {"/api/trades?t%61g=encoded+name", "tag", "encoded name"},
      {"/api/trades?tag=caf%C3%A9", "tag", "caf\xc3\xa9"},
      {"/api/trades?tag=%zz%4", "tag", "%zz%4"},
      {"/api/trades?tag=a%26b&c=d", "tag", "a&b"},
      {"/api/trades?tag=a=b", "tag", "a=b"},
      {"/api/trades?&&tag=x&&", "tag", "x"},
      {"/api/trades?tag=x#frag", "tag", "x"},
      {"/api/trades?all_accounts=1&all_accounts=0", "all_accounts", "1"},
      {"/api/trades?TAG=x", "tag", std::nullopt},
  };
  for (const auto& c : cases) {
    Input in(c.target, {});
    EXPECT_EQ(in.query(c.name), c.value) << c.target;
  }
}

TEST(Reading, UrlencodedBodiesFirstValueWins) {
  // Eight pieces give six entries: "a=2" loses to the earlier "a=1" and the empty piece leaves
  // nothing. "c" without "=" maps to an empty value, and "=orphan" is kept under the empty name.
  auto fields = parse_urlencoded("a=1&b=x+y&a=2&c&=orphan&d=%41%42&&e=%");
  std::map<std::string, std::string> expected = {{"a", "1"},     {"b", "x y"}, {"c", ""},
                                                 {"", "orphan"}, {"d", "AB"},  {"e", "%"}};
  EXPECT_EQ(fields, expected);
  EXPECT_TRUE(parse_urlencoded("").empty());
}

TEST(Reading, JsonResponsesAreCompactSortedAsciiWithOneLineEnd) {
  TestApp app(false);
  auto res = app.client().Post(
      "/api/accounts", "{\"name\":\"Caf\xc3\xa9 \xf0\x9f\x93\x88\",\"starting_balance\":25000}", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto list = app.client().Get("/api/accounts");
  ASSERT_TRUE(list);
  const std::string& body = list->body;
  // The name was sent as raw UTF-8 and must come back escaped. U+1F4C8 lies above U+FFFF, so it
  // needs two escapes: 0xF4C8 remains after subtracting 0x10000, which splits into d83d and dcc8.
  EXPECT_NE(body.find("\"name\":\"Caf\\u00e9 \\ud83d\\udcc8\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"starting_balance\":25000.0"), std::string::npos) << body;
  // This search and the next also match inside string values, so no name in the test data may
  // contain a colon or comma followed by a space.
  EXPECT_EQ(body.find(": "), std::string::npos) << body;
  EXPECT_EQ(body.find(", "), std::string::npos) << body;
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.back(), '\n');
  EXPECT_NE(body[body.size() - 2], '\n');
  for (unsigned char c : body) EXPECT_LT(c, 0x80);
  // Keys in sorted order in every object, at every depth.
  std::function<void(const Json&)> expect_sorted = [&](const Json& value) {
    std::string previous;
    // The flag spares the first key from the comparison: against the initial empty string, an
    // empty first key would fail the strict less-than.
    bool first = true;
    if (value.is_object()) {
      for (const auto& [key, item] : value.items()) {
        if (!first) {
          EXPECT_LT(previous, key) << body;
        }
        previous = key;
        first = false;
        expect_sorted(item);
      }
    } else if (value.is_array()) {
      for (const auto& item : value) expect_sorted(item);
    }
  };
  expect_sorted(parse_json(body));
}

}  // namespace
}  // namespace kovra::test
