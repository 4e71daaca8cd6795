// The start of an account's trading day: the boundary of the session in
// the trade's and the setting's zones, and the day-level figures that count
// by it (calendar, today's session, desk). Every test of this program runs
// with the computer's clock in New York, set before anything reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "common/values.h"
#include "store/store.h"
#include "store/trading_day.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

// Checks the trading-day rule at two levels: TradingDates directly, with a table of moments, then
// the HTTP routes of a running TestApp. The route tests insert trades straight into the app's
// database, change the active account's setting through its trading-day path, and read the
// calendar, desk, session or export again to see the same rows regrouped. Expected values rest on
// trade times being read in New York time, so this constant exists only for its initializer, which
// sets the zone during static initialization, before a test body runs.
[[maybe_unused]] const int new_york_clock = [] {
  // The last argument replaces a TZ already in the environment; without it the results would
  // depend on the machine.
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the new TZ now, since not every time conversion rereads the
  // variable.
  tzset();
  return 0;
}();

// A start in the evening names the day after the date it falls on, a morning start the same date.
// So with 18:00, a trade at 18:00 on 2 March counts on the 3rd, while with 02:00 a trade at 01:30
// on 2 March still belongs to the 1st.
TEST(TradingDates, SessionBoundaries) {
  struct Case {
    // Read in the zone below, whereas date and time are on the computer's New York clock. 17:00 in
    // Chicago is 18:00 in New York, so 17:59 stays on 1 March; 19:30 in New York is 00:30 in
    // London, already 3 March.
    const char* starts_at;
    const char* zone;
    const char* date;
    const char* time;
    const char* trading_date;
  } cases[] = {
      {"18:00", "America/New_York", "2026-03-01", "19:00", "2026-03-02"},  // Sunday evening is Monday
      {"18:00", "America/New_York", "2026-03-02", "17:59", "2026-03-02"},
      {"18:00", "America/New_York", "2026-03-02", "18:00", "2026-03-03"},
      {"18:00", "America/New_York", "2026-03-06", "", "2026-03-06"},       // untimed: its date
      {"18:00", "America/New_York", "2026-12-31", "18:30", "2027-01-01"},  // across a year
      {"18:00", "America/New_York", "2026-03-08", "18:00", "2026-03-09"},  // the day clocks go forward
      {"17:00", "America/Chicago", "2026-03-01", "18:00", "2026-03-02"},   // 17:00 in Chicago
      {"17:00", "America/Chicago", "2026-03-01", "17:59", "2026-03-01"},
      {"02:00", "America/New_York", "2026-03-02", "01:30", "2026-03-01"},  // a morning start
      {"02:00", "America/New_York", "2026-03-02", "02:00", "2026-03-02"},
      {"00:00", "Europe/London", "2026-03-02", "19:30", "2026-03-03"},  // London's midnight
  };
  for (const auto& c : cases) {
    TradingDates dates(DayStart{c.starts_at, c.zone});
    EXPECT_EQ(dates.of(c.date, c.time), c.trading_date)
        << c.starts_at << " " << c.zone << " " << c.date << " " << c.time;
  }
}

struct Reply {
  int status = 0;
  Json body;
};

// Any method other than GET and PUT goes out as DELETE, and the body is sent with PUT only.
Reply call(const TestApp& app, const std::string& method, const std::string& path, const Json& body = nullptr) {
  auto client = app.client();
  // A null body becomes empty text, because dump() would give the word "null".
  std::string text = body.is_null() ? "" : body.dump();
  httplib::Result r = method == "GET"   ? client.Get(path)
                      : method == "PUT" ? client.Put(path, text, "application/json")
                                        : client.Delete(path);
  // With no HTTP answer there is nothing to dereference; -1 makes the caller's status check fail
  // instead.
  if (!r) return {-1, nullptr};
  return {r->status, parse_json(r->body)};
}

// Writes the row without going through a trade route. An empty time stands for an untimed trade.
std::string add_trade(const TestApp& app, const std::string& date, const std::string& time, double pnl) {
  auto db = get_db(app.ctx().db_path);
  std::string id = new_uuid();
  SQLite::Statement q(db,
                      "INSERT INTO trades (id, date, time, model_type, direction, pnl, risk_amount, account_id) "
                      "VALUES (?, ?, ?, 'reversal', 'long', ?, 50, ?)");
  q.bind(1, id);
  q.bind(2, date);
  q.bind(3, time);
  q.bind(4, pnl);
  // Dereferenced unchecked, so an account must be active when this is called.
  q.bind(5, *get_active_account_id(db));
  q.exec();
  return id;
}

std::string active(const TestApp& app) {
  auto db = get_db(app.ctx().db_path);
  return *get_active_account_id(db);
}

// (date, daily_pnl, trade_count) of the calendar's rows.
std::vector<std::tuple<std::string, double, std::int64_t>> calendar(const TestApp& app) {
  std::vector<std::tuple<std::string, double, std::int64_t>> out;
  // Looping over the member of the returned Reply keeps the whole temporary alive until the loop
  // ends. The query is fixed to March 2026, so trades of other months would not show.
  for (const Json& row : call(app, "GET", "/api/calendar?year=2026&month=3").body)
    out.emplace_back(row["date"].get<std::string>(), row["daily_pnl"].get<double>(),
                     row["trade_count"].get<std::int64_t>());
  return out;
}

TEST(TradingDay, CalendarAndDeskCountASundayEveningTradeOnMonday) {
  TestApp app;
  std::string account = active(app);
  // A limit of 200 is low enough for the -300 trade to break it under both settings.
  ASSERT_EQ(call(app, "PUT", "/api/accounts/" + account, {{"daily_loss_limit", 200}}).status, 200);
  add_trade(app, "2026-03-01", "19:00", -300);
  add_trade(app, "2026-03-02", "10:00", 100);
  add_trade(app, "2026-03-02", "17:59", 50);
  add_trade(app, "2026-03-02", "18:00", 20);
  // Untimed, so it stays on 3 March whichever start is set.
  add_trade(app, "2026-03-03", "", 5);

  using Rows = std::vector<std::tuple<std::string, double, std::int64_t>>;
  // Midnight, as always.
  EXPECT_EQ(calendar(app), (Rows{{"2026-03-01", -300, 1}, {"2026-03-02", 170, 3}, {"2026-03-03", 5, 1}}));
  Json broken = call(app, "GET", "/api/desk").body["broken_days"];
  EXPECT_EQ(broken, (Json::parse(R"([{"date": "2026-03-01", "pnl": -300.0, "rules": ["daily_loss_limit"]}])")));

  auto r = call(app, "PUT", "/api/accounts/" + account + "/trading-day",
                {{"starts_at", "18:00"}, {"time_zone", "America/New_York"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["trading_day"]["starts_at"], "18:00");
  // Monday: -300 + 100 + 50; Tuesday: 20 + 5.
  EXPECT_EQ(calendar(app), (Rows{{"2026-03-02", -150, 3}, {"2026-03-03", 25, 2}}));
  // Monday's low (-300) broke the limit though the day ended at -150.
  broken = call(app, "GET", "/api/desk").body["broken_days"];
  EXPECT_EQ(broken, (Json::parse(R"([{"date": "2026-03-02", "pnl": -150.0, "rules": ["daily_loss_limit"]}])")));
  Json desk = call(app, "GET", "/api/desk").body;
  // The five trades cover three dates by midnight but only two trading days from 18:00.
  EXPECT_EQ(desk["traded_days"], 2);

  // Back to midnight.
  ASSERT_EQ(call(app, "DELETE", "/api/accounts/" + account + "/trading-day").status, 200);
  EXPECT_EQ(calendar(app).size(), 3u);
}

TEST(TradingDay, TodaysSessionAndBadSettings) {
  TestApp app;
  std::string account = active(app);
  ASSERT_EQ(call(app, "PUT", "/api/accounts/" + account, {{"daily_loss_limit", 500}}).status, 200);
  // 00:00 is the earliest minute of today, so moving the start by one minute is enough to push the
  // trade out.
  add_trade(app, local_today(), "00:00", -300);
  Json session = call(app, "GET", "/api/session-today").body;
  EXPECT_DOUBLE_EQ(session["pnl_today"].get<double>(), -300);
  // The limit of 500 less the 300 lost leaves 200.
  EXPECT_DOUBLE_EQ(session["buffer_remaining"].get<double>(), 200);
  // A day that starts a minute later puts the midnight trade in yesterday's
  // session (unless this runs in the first minute of the day).
  ASSERT_EQ(call(app, "PUT", "/api/accounts/" + account + "/trading-day",
                 {{"starts_at", "00:01"}, {"time_zone", "America/New_York"}})
                .status,
            200);
  session = call(app, "GET", "/api/session-today").body;
  EXPECT_EQ(session["trade_count"], 0);
  // With no trade left in the session, the whole limit is available again.
  EXPECT_DOUBLE_EQ(session["buffer_remaining"].get<double>(), 500);

  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      {{{"time_zone", "America/New_York"}}, "Invalid starts_at"},
      {{{"starts_at", "24:00"}, {"time_zone", "America/New_York"}}, "Invalid starts_at"},
      {{{"starts_at", "6:00"}, {"time_zone", "America/New_York"}}, "Invalid starts_at"},
      {{{"starts_at", "18:00"}, {"time_zone", "Mars/Olympus"}}, "Invalid time_zone"},
      {{{"starts_at", "18:00"}}, "Invalid time_zone"},
  };
  // Each body has one fault: a field left out, an hour out of range, an hour of one digit, or an
  // unknown zone. The error must name the field at fault.
  for (const auto& c : cases) {
    auto r = call(app, "PUT", "/api/accounts/" + account + "/trading-day", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  // The rejected requests must leave the earlier setting in place.
  EXPECT_EQ(call(app, "GET", "/api/accounts/" + account + "/trading-day").body["trading_day"]["starts_at"], "00:01");
}

// Puts a fixed mark in place of the export time, the part that differs between two exports of the
// same data, so that documents can be compared as plain text.
std::string export_text(const TestApp& app) {
  std::string doc = app.client().Get("/api/export")->body;
  return std::regex_replace(doc, std::regex("\"exported_at\": \"[^\"]*\""), "\"exported_at\": \"T\"");
}

TEST(TradingDay, TheSettingTravelsInTheExport) {
  TestApp first;
  add_trade(first, "2026-03-01", "19:00", 10);
  // Without a setting the export leaves the key out altogether.
  EXPECT_EQ(export_text(first).find("account_day_starts"), std::string::npos);
  ASSERT_EQ(call(first, "PUT", "/api/accounts/" + active(first) + "/trading-day",
                 {{"starts_at", "18:00"}, {"time_zone", "America/New_York"}})
                .status,
            200);
  std::string doc = export_text(first);
  EXPECT_NE(doc.find("\"account_day_starts\""), std::string::npos);
  TestApp second;
  // The uploaded document already carries the mark "T" as its export time, so the restore has to
  // accept that.
  httplib::MultipartFormDataItems items = {{"file", doc, "backup.kovra", "application/octet-stream"}};
  ASSERT_EQ(second.client().Post("/api/restore", items)->status, 200);
  // Equal text means the restore brought back everything the export holds, not just the setting.
  EXPECT_EQ(export_text(second), doc);
  // Shows that the restored setting is in force as well as stored: the trade of Sunday 1 March at
  // 19:00 counts on Monday.
  EXPECT_EQ(call(second, "GET", "/api/calendar?year=2026&month=3").body[0]["date"], "2026-03-02");
}

}  // namespace
}  // namespace kovra::test
