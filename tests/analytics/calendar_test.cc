// GET /api/calendar and GET /api/session-today.
#include <chrono>

#include "analytics/report_fixture.h"

namespace kovra::test {
namespace {

// Checks the calendar and session-today answers over HTTP against trades written straight into the
// store. The calendar tests mostly cut an answer down to its dates with the helper below, so a
// range is judged by which of the planted trades come back, and in what order. Table tests share
// one app across their cases and empty the trades table before each, since leftovers would show up
// in the next answer. Tests that depend on the current day take it from local_today().
std::vector<std::string> dates_of(const Json& rows) {
  std::vector<std::string> out;
  for (const Json& row : rows) out.push_back(row["date"].get<std::string>());
  return out;
}

// A month query covers a grid of six whole weeks that begins on a Sunday, 42 days with both ends
// included. June 2024 begins on a Saturday, so its grid runs from 26 May (6 days) through June
// (30) to 6 July (6). Without a month, or with an empty one, the range is the calendar year.
TEST(Calendar, RangesOfTheMonthGridAndTheWholeYear) {
  struct Case {
    std::string query;
    std::string first, last;  // the range's first and last day; trades lie one day outside each
    std::string before, after;
  };
  // September 2024 begins on a Sunday, so no August day is added in front; January reaches back
  // into 2023. Surrounding spaces, a leading plus sign and leading zeros in the numbers are
  // accepted. The cases in years 1 and 9999 are the outermost months whose grids stay within years
  // 1 to 9999.
  const std::vector<Case> cases = {
      {"?year=2024&month=6", "2024-05-26", "2024-07-06", "2024-05-25", "2024-07-07"},
      {"?year=2024&month=9", "2024-09-01", "2024-10-12", "2024-08-31", "2024-10-13"},
      {"?year=2024&month=1", "2023-12-31", "2024-02-10", "2023-12-30", "2024-02-11"},
      {"?year=2024&month=2", "2024-01-28", "2024-03-09", "2024-01-27", "2024-03-10"},
      {"?year=%202024%20&month=+06", "2024-05-26", "2024-07-06", "2024-05-25", "2024-07-07"},
      {"?year=%2B2024&month=6", "2024-05-26", "2024-07-06", "2024-05-25", "2024-07-07"},
      {"?year=1&month=2", "0001-01-28", "0001-03-10", "0001-01-27", "0001-03-11"},
      {"?year=9999&month=11", "9999-10-31", "9999-12-11", "9999-10-30", "9999-12-12"},
      {"?year=2024", "2024-01-01", "2024-12-31", "2023-12-31", "2025-01-01"},
      {"?year=2024&month=", "2024-01-01", "2024-12-31", "2023-12-31", "2025-01-01"},
      {"?year=02024", "2024-01-01", "2024-12-31", "2023-12-31", "2025-01-01"},
  };
  TestApp app;
  for (const Case& c : cases) {
    // Ranges of the cases overlap, so a trade left from one case could appear in the next.
    exec_sql(app, "DELETE FROM trades");
    insert_trades(app, {{.pnl = 1, .date = c.before},
                        {.pnl = 1, .date = c.first},
                        {.pnl = 1, .date = c.last},
                        {.pnl = 1, .date = c.after}});
    // Comparing the whole list shows that both edge days are in, both neighbours are out, and the
    // dates come in ascending order.
    EXPECT_EQ(dates_of(get_json(app, "/api/calendar" + c.query)), (std::vector<std::string>{c.first, c.last}))
        << c.query;
  }
}

// With no month there is no grid to work out, so years that fail in a month query, such as 0 or
// 10000, are answered here. The last case but one does not fit in 64 bits and still gives an empty
// list, not an error.
TEST(Calendar, WholeYearTakesAnyWholeNumber) {
  TestApp app;
  insert_trades(app,
                {{.pnl = 1, .date = "-5-03-01"}, {.pnl = 1, .date = "10000-03-01"}, {.pnl = 1, .date = "0-01-01"}});
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // Plain text ranges: "-5-01-01" <= d < "-4-01-01" holds for no text,
      // while the range of -1 ends at "0-01-01" and takes in "-5-03-01".
      {"?year=-5", {}},           {"?year=10000", {"10000-03-01"}},   {"?year=0", {"0-01-01"}},
      {"?year=-1", {"-5-03-01"}}, {"?year=99999999999999999999", {}}, {"?year=1999", {}},
  };
  for (const auto& [query, dates] : cases) EXPECT_EQ(dates_of(get_json(app, "/api/calendar" + query)), dates) << query;
}

// Unlike a refused report group, these failures carry no JSON body. January of year 1 fails
// because 1 January is a Monday there, so the grid would start in the year before; December 9999
// fails because its grid would run into the year 10000. A bad month fails even when the year is
// absent.
TEST(Calendar, BadYearOrMonthEndsWithTheFrameworkPage) {
  TestApp app;
  for (std::string query : {"?year=2024&month=13", "?year=2024&month=0", "?year=2024&month=6.5",
                            "?year=2024&month=june", "?year=", "?year=abc", "?year=2024.0", "?year=+-2024",
                            "?year=2024&month=-1", "?year=1&month=1", "?year=9999&month=12", "?year=10000&month=1",
                            "?year=0&month=6", "?year=-3&month=6", "?year=99999999999999999999&month=6", "?month=x"}) {
    auto res = app.client().Get("/api/calendar" + query);
    // Stops the test when no response arrived, since the lines below dereference it.
    ASSERT_TRUE(res) << query;
    EXPECT_EQ(res->status, 500) << query;
    EXPECT_NE(res->get_header_value("Content-Type"), "application/json") << query << ": " << res->body;
  }
  // The server goes on answering.
  EXPECT_EQ(to_response_json(get_json(app, "/api/calendar?year=2024&month=6")), "[]");
}

// A trade with zero P&L counts in trade_count but is neither a win nor a loss: 100, -40 and 0 give
// three trades, one win, one loss and 60.0. The 999 of the other account must not show.
TEST(Calendar, RowsOfTheActiveAccountPerDate) {
  TestApp app;
  std::string other = add_account(app, "Other", 1000);
  insert_trades(app, {{.pnl = 100, .date = "2024-06-03", .risk = 50},
                      {.pnl = -40, .date = "2024-06-03", .risk = 20.5},
                      {.pnl = 0, .date = "2024-06-03", .risk = 10},
                      {.pnl = 0, .date = "2024-06-04", .risk = 0},
                      {.pnl = 999, .date = "2024-06-03", .account = other}});
  Json expected = Json::array({
      {{"date", "2024-06-03"},
       {"daily_pnl", 60.0},
       {"trade_count", 3},
       {"wins", 1},
       {"losses", 1},
       {"total_risk", 80.5}},
      {{"date", "2024-06-04"}, {"daily_pnl", 0.0}, {"trade_count", 1}, {"wins", 0}, {"losses", 0}, {"total_risk", 0.0}},
  });
  // The text form also pins the number types: sums answer as 0.0, counts as 0.
  EXPECT_EQ(to_response_json(get_json(app, "/api/calendar?year=2024&month=6")), to_response_json(expected));
}

TEST(Calendar, AbsentYearIsTheLocalYear) {
  TestApp app;
  std::string today = local_today();
  insert_trades(app, {{.pnl = 1, .date = today}});
  // Going through a number drops the leading zero, so "06" is sent as 6.
  std::string month = std::to_string(std::stoi(today.substr(5, 2)));
  EXPECT_EQ(dates_of(get_json(app, "/api/calendar?month=" + month)), std::vector<std::string>{today});
  EXPECT_EQ(dates_of(get_json(app, "/api/calendar")), std::vector<std::string>{today});
}

// The buffer is the limit less the day's net loss: -400 and 100 on a limit of 1000 leave 700. A
// net gain adds nothing to it, and a limit of zero or below gives null.
TEST(SessionToday, TodaysNetResultAgainstTheDailyLimit) {
  struct Case {
    const char* name;
    double limit;
    std::vector<double> pnls;
    Json expected;
  };
  // In the rounding case 1000.004 - 0.006 = 999.998 answers as 1000.0; starting from the rounded
  // -0.01 would give 999.99.
  const std::vector<Case> cases = {
      {"no trade today",
       1000,
       {},
       {{"trade_count", 0}, {"wins_today", 0}, {"pnl_today", 0.0}, {"buffer_remaining", 1000.0}}},
      {"winners offset losers",
       1000,
       {-400, 100},
       {{"trade_count", 2}, {"wins_today", 1}, {"pnl_today", -300.0}, {"buffer_remaining", 700.0}}},
      {"a loss beyond the limit is not clamped", 1000, {-1250}, {{"buffer_remaining", -250.0}}},
      {"a winning day leaves the whole limit", 1000, {250, 0}, {{"buffer_remaining", 1000.0}, {"wins_today", 1}}},
      {"buffer from the unrounded sum",
       1000.004,
       {-0.006},
       {{"pnl_today", -0.01}, {"buffer_remaining", 1000.0}, {"daily_loss_limit", 1000.004}}},
      {"no limit", 0, {-50}, {{"buffer_remaining", nullptr}, {"daily_loss_limit", 0.0}}},
      {"a negative limit is no limit", -10, {-50}, {{"buffer_remaining", nullptr}}},
  };
  TestApp app;
  std::string id = active_account(app);
  std::string other = add_account(app, "Other", 1000);
  std::string today = local_today();
  for (const Case& c : cases) {
    exec_sql(app, "DELETE FROM trades");
    // Has no WHERE clause, so the other account gets the same limit and cannot be told apart by
    // it.
    exec_sql(app, "UPDATE accounts SET daily_loss_limit = " + format_double(c.limit));
    std::vector<T> trades;
    for (double pnl : c.pnls) trades.push_back({.pnl = pnl, .date = today});
    // Trades that must not count: another account, a date text that only
    // starts with today's, and yesterday.
    trades.push_back({.pnl = -5000, .date = today, .account = other});
    // The day must match as a whole text; a prefix match would let this trade in, and its -5000
    // would upset the expected sum.
    trades.push_back({.pnl = -5000, .date = today + " 10:00"});
    trades.push_back({.pnl = -5000, .date = "2000-01-01"});
    insert_trades(app, trades);
    Json r = get_json(app, "/api/session-today");
    expect_fields(r, c.expected, c.name);
    expect_fields(r, {{"account_id", id}, {"account_name", "Main Account"}, {"starting_balance", 50000.0}}, c.name);
  }
}

// Here the 500 does come with a JSON body, which get_json checks through the content type.
TEST(SessionToday, MissingActiveAccountIsAnErrorBody) {
  TestApp app;
  exec_sql(app, "DELETE FROM accounts");
  EXPECT_EQ(to_response_json(get_json(app, "/api/session-today", 500)), R"({"error":"No active account"})");
}

}  // namespace
}  // namespace kovra::test
