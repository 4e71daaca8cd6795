// Texts longer than a user types and values of the wrong type: each route
// answers 400 naming the field, and nothing of the request is stored.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kovra::test {
namespace {

// The count is in copies of `one`, not in bytes: chars(100000, "\xc3\xa9") gives 200000 bytes that
// hold 100000 characters, so a check that counted bytes would refuse the "at the bound" cases.
std::string chars(size_t n, const char* one = "a") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += one;
  return out;
}

// One PUT and its expected answer. The message also picks the branch in the loop: empty means
// status 200, anything else means status 400 with exactly this error text.
struct JsonCase {
  const char* what;
  std::string path;
  Json body;
  std::string message;  // "" when the request is accepted
};

// The cases run in table order against one app, so an accepted case changes what the later ones
// find stored. Each case therefore takes its own "before" state.
TEST(Bounds, JsonRoutesRefuseOverlongTextsAndWrongTypesAndStoreNothing) {
  TestApp app(false);
  auto client = app.client();
  auto accounts = parse_json(client.Get("/api/accounts")->body);
  // The rules route is addressed by account id, so the id is asked from the server first and built
  // into the path.
  const std::string account = accounts["active_id"];
  const std::string rules_path = "/api/accounts/" + account + "/rules";
  const std::string day_path = "/api/days/2026-03-04";
  // "é" is two bytes: the bounds count characters.
  const JsonCase cases[] = {
      {"plan at the bound", day_path, {{"plan", chars(100000, "\xc3\xa9")}}, ""},
      {"plan over", day_path, {{"plan", chars(100001)}}, "plan too long (max 100000 characters)"},
      {"review over", day_path, {{"review", chars(100001)}}, "review too long (max 100000 characters)"},
      {"tags at the bound", day_path, {{"tags", chars(1000)}}, ""},
      {"tags over", day_path, {{"tags", chars(1001)}}, "tags too long (max 1000 characters)"},
      {"plan a number", day_path, {{"plan", 5}}, "Invalid plan"},
      {"profit_target true", rules_path, {{"profit_target", true}}, "Invalid profit_target"},
      {"max_drawdown false", rules_path, {{"max_drawdown", false}}, "Invalid max_drawdown"},
      {"min_trading_days true", rules_path, {{"min_trading_days", true}}, "Invalid min_trading_days"},
      {"daily_loss_limit true", rules_path, {{"daily_loss_limit", true}}, "Invalid daily_loss_limit"},
      {"kind a number", rules_path, {{"kind", 1}}, "Invalid kind"},
      {"tick_size 5e-324", "/api/instruments/ZZ", {{"tick_size", 5e-324}, {"point_value", 1.0}}, "Invalid tick_size"},
      {"tick_size below 1e-9",
       "/api/instruments/ZZ",
       {{"tick_size", 9.9e-10}, {"point_value", 1.0}},
       "Invalid tick_size"},
      {"point_value over 1e9",
       "/api/instruments/ZZ",
       {{"tick_size", 0.25}, {"point_value", 1.000001e9}},
       "Invalid point_value"},
      {"point_value true", "/api/instruments/ZZ", {{"tick_size", 0.25}, {"point_value", true}}, "Invalid point_value"},
      {"name over",
       "/api/instruments/ZZ",
       {{"tick_size", 0.25}, {"point_value", 1.0}, {"name", chars(81)}},
       "Name too long (max 80 chars)"},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, since accepted ones do change the day. After "plan at the bound"
    // the day holds 100000 accented letters, and "plan over" must leave exactly that text in
    // place.
    std::string before_day = client.Get(day_path)->body;
    std::string before_rules = client.Get(rules_path)->body;
    std::string before_instruments = client.Get("/api/instruments")->body;
    auto res = client.Put(c.path, c.body.dump(), "application/json");
    ASSERT_TRUE(res) << c.what;
    // An accepted case is expected to change what is stored, so the comparisons with the earlier
    // state are skipped.
    if (c.message.empty()) {
      EXPECT_EQ(res->status, 200) << c.what << ": " << res->body.substr(0, 200);
      continue;
    }
    EXPECT_EQ(res->status, 400) << c.what;
    // A missing "error" key reads as "", which cannot equal the message, because cases with an
    // empty message have already left the loop.
    EXPECT_EQ(parse_json(res->body).value("error", ""), c.message) << c.what;
    // All three resources are compared whichever one the case wrote to, so a refused request that
    // spilled into another of them is noticed too.
    EXPECT_EQ(client.Get(day_path)->body, before_day) << c.what;
    EXPECT_EQ(client.Get(rules_path)->body, before_rules) << c.what;
    EXPECT_EQ(client.Get("/api/instruments")->body, before_instruments) << c.what;
  }
  // The bounds themselves are accepted: 1e-9 and 1e9.
  auto edge = client.Put("/api/instruments/ZZ", R"({"tick_size": 1e-9, "point_value": 1e9})", "application/json");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->status, 200) << edge->body;
}

TEST(Bounds, TradeFormsRefuseOverlongLabelsAndTagsAndStoreNothing) {
  TestApp app(false);
  auto client = app.client();
  // This trade gives the PUT requests below a real id. Without it they could fail for an unknown
  // trade instead of for the overlong field.
  auto kept = client.Post("/api/trades", httplib::MultipartFormDataItems{{"date", "2026-03-04", "", ""}});
  ASSERT_EQ(kept->status, 201);
  const std::string id = parse_json(kept->body)["id"];
  const struct {
    const char* field;
    std::string value;
    std::string message;
  } cases[] = {
      {"instrument", chars(201), "instrument too long (max 200 characters)"},
      {"time", chars(201), "time too long (max 200 characters)"},
      {"tags", chars(1001, "\xc3\xa9"), "tags too long (max 1000 characters)"},
  };
  for (const auto& c : cases) {
    // The two empty strings are the file name and content type, which makes each item a plain
    // field. The date differs from the kept trade's, so an edit that was refused but still written
    // would have something to change.
    httplib::MultipartFormDataItems form = {{"date", "2026-03-05", "", ""}, {c.field, c.value, "", ""}};
    // Read once for both methods: neither the POST may add a trade nor the PUT alter the kept one.
    std::string before = client.Get("/api/trades")->body;
    for (std::string method : {"POST", "PUT"}) {
      auto res = method == "POST" ? client.Post("/api/trades", form) : client.Put("/api/trades/" + id, form);
      ASSERT_TRUE(res) << c.field;
      EXPECT_EQ(res->status, 400) << c.field;
      EXPECT_EQ(parse_json(res->body).value("error", ""), c.message) << c.field;
    }
    EXPECT_EQ(client.Get("/api/trades")->body, before) << c.field;
  }
  // Exactly 200 and 1000 characters pass, one more of each is refused above, so the limits are
  // inclusive.
  auto at_bound = client.Post("/api/trades", httplib::MultipartFormDataItems{{"date", "2026-03-04", "", ""},
                                                                             {"instrument", chars(200), "", ""},
                                                                             {"tags", chars(1000), "", ""}});
  EXPECT_EQ(at_bound->status, 201) << at_bound->body;
}

}  // namespace
}  // namespace kovra::test
