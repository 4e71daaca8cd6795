// GET /api/stats against trades written straight into the store.
#include "analytics/report_fixture.h"

namespace kovra::test {
namespace {

// Drives the statistics report through its endpoint and checks the overall summary, the groups by
// model and direction, the streaks, the date filter, the weekly and monthly rows and the account
// choice. Each test builds its own app, inserts trades and compares either the complete serialized
// JSON or selected fields. Where a table of trade lists shares one app, the trades are deleted
// before each row so that no row sees the previous one's data. Default trades land in the
// continuation and long groups, which the tests rely on when they leave model and direction out.
TEST(Stats, NoSelectedTradeGivesEmptySetValuesWithTheirTypes) {
  TestApp app;
  // Over an empty set the sums, averages and win counts are null, while the trade count, the gross
  // amounts and the derived ratios fall back to zero. reward_risk is written 0.0 because the
  // comparison is on text and its zero is a floating-point one.
  Json group = {{"total_trades", 0},    {"wins", nullptr},       {"losses", nullptr},       {"breakeven", nullptr},
                {"total_pnl", nullptr}, {"avg_pnl", nullptr},    {"best_trade", nullptr},   {"worst_trade", nullptr},
                {"avg_win", nullptr},   {"avg_loss", nullptr},   {"total_risked", nullptr}, {"gross_profit", 0},
                {"gross_loss", 0},      {"avg_win_rr", nullptr}, {"avg_loss_rr", nullptr},  {"win_rate", 0},
                {"reward_risk", 0.0},   {"profit_factor", 0},    {"expectancy", 0}};
  // The direction groups carry the model group's keys plus total and pnl, so they start as a copy;
  // an empty count is 0 and an empty sum null.
  Json direction = group;
  direction["total"] = 0;
  direction["pnl"] = nullptr;
  // The overall block has its own key set: it adds avg_risk and the two streaks but has no gross
  // amounts, profit factor, reward_risk or expectancy.
  Json expected = {{"overall",
                    {{"total_trades", 0},
                     {"wins", nullptr},
                     {"losses", nullptr},
                     {"breakeven", nullptr},
                     {"total_pnl", nullptr},
                     {"avg_pnl", nullptr},
                     {"best_trade", nullptr},
                     {"worst_trade", nullptr},
                     {"total_risked", nullptr},
                     {"avg_risk", nullptr},
                     {"avg_win", nullptr},
                     {"avg_loss", nullptr},
                     {"avg_win_rr", nullptr},
                     {"avg_loss_rr", nullptr},
                     {"win_rate", 0},
                     {"max_win_streak", 0},
                     {"max_loss_streak", 0}}},
                   {"continuation", group},
                   {"reversal", group},
                   {"long", direction},
                   {"short", direction},
                   {"weekly", Json::array()},
                   {"monthly", Json::array()},
                   {"all_accounts", false}};
  EXPECT_EQ(to_response_json(get_json(app, "/api/stats")), to_response_json(expected));

  // Trades outside the range leave the report just as empty.
  insert_trades(app, {{.pnl = 100, .date = "2024-05-01"}});
  // The stored trade is dated a month before the lower bound, so the same expected document must
  // come back.
  EXPECT_EQ(to_response_json(get_json(app, "/api/stats?from=2024-06-01")), to_response_json(expected));
}

TEST(Stats, SummariesCountsRatiosAndFixedValues) {
  struct Case {
    const char* name;
    std::vector<T> trades;
    // Checked against a second response, taken after the extra reversal trade is gone.
    Json overall;       // expected keys of "overall"
    Json continuation;  // expected keys of the continuation/long group
  };
  // Puts the wins first and fills up to total with losers. One win in 16 is 6.25 percent and
  // rounds to 6.2; three in 16 is 18.75 and rounds to 18.8, so both ties go to the even digit.
  auto winners = [](int wins, int total) {
    std::vector<T> v;
    for (int i = 0; i < total; ++i) v.push_back({.pnl = i < wins ? 10.0 : -10.0});
    return v;
  };
  // Expectancy is p * W - (1 - p) * L, with L the average loss as a positive number, or 1 when
  // that is missing or rounds to 0. Three winners averaging 100 and a zero trade give 0.75 * 100 -
  // 0.25 * 1 = 74.75. The mixed row uses the rounded rate: 0.667 * 150 - 0.333 * 50 = 83.4, not
  // the plain mean of 83.33. Its zero-risk trade is left out of avg_win_rr but counts in avg_risk,
  // 200 / 3 = 66.67.
  const std::vector<Case> cases = {
      {"winner and a breakeven zero trade",
       {{.pnl = 100}, {.pnl = 0, .outcome = "breakeven"}},
       {{"wins", 1}, {"losses", 0}, {"breakeven", 1}, {"win_rate", 50.0}},
       {{"wins", 1}, {"losses", 0}, {"breakeven", 1}, {"win_rate", 50.0}}},
      {"a winner marked breakeven counts as breakeven only overall",
       {{.pnl = 40, .outcome = "breakeven"}, {.pnl = -10}},
       {{"wins", 1}, {"losses", 1}, {"breakeven", 1}},
       {{"wins", 1}, {"losses", 1}, {"breakeven", 0}}},
      {"1 of 16 rounds the tie to even", winners(1, 16), {{"win_rate", 6.2}}, {{"win_rate", 6.2}}},
      {"3 of 16", winners(3, 16), {{"win_rate", 18.8}}, {{"win_rate", 18.8}}},
      {"only winners",
       {{.pnl = 50}, {.pnl = 150}},
       {{"win_rate", 100.0}},
       {{"profit_factor", 999.99}, {"gross_loss", 0}, {"gross_profit", 200.0}, {"expectancy", 100.0}}},
      {"only zero trades",
       {{.pnl = 0}, {.pnl = 0}},
       {{"breakeven", 2}, {"avg_win", nullptr}, {"win_rate", 0.0}},
       {{"profit_factor", 0}, {"reward_risk", 0.0}, {"win_rate", 0.0}, {"expectancy", -1.0}, {"gross_profit", 0}}},
      {"only losers",
       {{.pnl = -30}, {.pnl = -10}},
       {{"avg_loss", -20.0}, {"max_loss_streak", 2}},
       {{"profit_factor", 0.0}, {"gross_loss", 40.0}, {"reward_risk", 0.0}, {"expectancy", -20.0}}},
      {"three winners averaging 100 and a zero trade",
       {{.pnl = 50}, {.pnl = 100}, {.pnl = 150}, {.pnl = 0}},
       {{"win_rate", 75.0}},
       {{"win_rate", 75.0}, {"reward_risk", 100.0}, {"expectancy", 74.75}}},
      {"losers averaging -0.004 take L as 1",
       {{.pnl = 50}, {.pnl = -0.003}, {.pnl = -0.005}},
       {},
       {{"reward_risk", 50.0}, {"avg_win", 50.0}}},
      {"mixed trades with a zero risk",
       {{.pnl = 200, .risk = 100}, {.pnl = 100, .risk = 0}, {.pnl = -50, .risk = 100}},
       {{"total_trades", 3},
        {"total_pnl", 250.0},
        {"avg_pnl", 83.33},
        {"best_trade", 200.0},
        {"worst_trade", -50.0},
        {"total_risked", 200.0},
        {"avg_risk", 66.67},
        {"avg_win", 150.0},
        {"avg_loss", -50.0},
        {"avg_win_rr", 2.0},
        {"avg_loss_rr", -0.5},
        {"win_rate", 66.7}},
       {{"gross_profit", 300.0},
        {"gross_loss", 50.0},
        {"profit_factor", 6.0},
        {"reward_risk", 3.0},
        {"avg_win_rr", 2.0},
        {"avg_loss_rr", -0.5},
        {"expectancy", 83.4},
        {"total", 3},
        {"pnl", 250.0}}},
  };
  TestApp app;
  for (const Case& c : cases) {
    exec_sql(app, "DELETE FROM trades");
    insert_trades(app, c.trades);
    // A reversal/short trade in every row: it must stay out of the groups
    // under test and count in the other two.
    insert_trades(app, {{.pnl = 7, .model = "reversal", .direction = "short"}});
    Json r = get_json(app, "/api/stats");
    Json group_expected = c.continuation;
    // total and pnl exist in the direction groups but not in the model groups, so they are dropped
    // before the continuation check. Erasing a key that a row doesn't list changes nothing.
    Json model_expected = group_expected;
    model_expected.erase("total");
    model_expected.erase("pnl");
    expect_fields(r["continuation"], model_expected, std::string(c.name) + " / continuation");
    expect_fields(r["long"], group_expected, std::string(c.name) + " / long");
    expect_fields(r["reversal"], {{"total_trades", 1}, {"wins", 1}, {"gross_profit", 7.0}}, c.name);
    expect_fields(r["short"], {{"total", 1}, {"pnl", 7.0}}, c.name);

    // The overall keys without the extra trade.
    exec_sql(app, "DELETE FROM trades WHERE model_type = 'reversal'");
    // Overall spans both models, so the extra winner of 7 would shift its counts and averages; a
    // fresh request is needed after the delete.
    expect_fields(get_json(app, "/api/stats")["overall"], c.overall, std::string(c.name) + " / overall");
  }
}

TEST(Stats, RunsFollowDateThenTimeWithUntimedTradesFirst) {
  struct Case {
    const char* name;
    std::vector<T> trades;
    int max_win, max_loss;
  };
  // Gives each trade its own day, in list order. Starting at the 10th keeps the day at two digits,
  // so text order matches list order.
  auto seq = [](std::vector<double> pnls) {
    std::vector<T> v;
    for (size_t i = 0; i < pnls.size(); ++i) v.push_back({.pnl = pnls[i], .date = "2024-05-" + std::to_string(10 + i)});
    return v;
  };
  // In the first row the zero ends the run at 2 and the next winner starts again at 1, while the
  // three losers in a row give 3. In the untimed row the trades sort as -1, -1, +1, so the losing
  // run is 2; insertion order would give only 1.
  const std::vector<Case> cases = {
      {"+ + 0 + - - - +", seq({5, 5, 0, 5, -5, -5, -5, 5}), 2, 3},
      {"zero trades break runs", seq({-1, 0, -1, 0, 2}), 1, 1},
      {"one open run is still counted as far as it goes", seq({1, 2, 3}), 3, 0},
      {"untimed loser before the timed trades of its day",
       {{.pnl = -1, .time = "10:00"}, {.pnl = 1, .time = "11:00"}, {.pnl = -1, .time = ""}},
       1,
       2},
      {"null time before empty time before timed",
       {{.pnl = -1, .time = "09:00"}, {.pnl = -1, .time = ""}, {.pnl = 1, .time = std::nullopt}},
       1,
       2},
      {"dates order before times",
       {{.pnl = 1, .date = "2024-05-02", .time = "08:00"},
        {.pnl = -1, .date = "2024-05-01", .time = "23:00"},
        {.pnl = 1, .date = "2024-05-02", .time = "09:00"}},
       2,
       1},
  };
  TestApp app;
  for (const Case& c : cases) {
    exec_sql(app, "DELETE FROM trades");
    insert_trades(app, c.trades);
    expect_fields(get_json(app, "/api/stats")["overall"],
                  {{"max_win_streak", c.max_win}, {"max_loss_streak", c.max_loss}}, c.name);
  }
}

TEST(Stats, DateRangeIsATextComparisonOfThePresentParameters) {
  TestApp app;
  // The empty date sorts before every other text, and the 1999 date lies below the lower bound
  // that applies when from is absent.
  insert_trades(app, {{.pnl = 1, .date = "2024-03-30"},
                      {.pnl = 1, .date = "2024-03-31"},
                      {.pnl = 1, .date = "2024-04-01"},
                      {.pnl = 1, .date = ""},
                      {.pnl = 1, .date = "1999-12-31"}});
  // Both bounds are inclusive. A missing from shuts out the 1999 and empty dates, but an empty
  // from is a real bound that admits all five trades. An empty to admits just the empty date, so
  // it yields 0 with the default from and 1 with an empty one. The bare year 1999 works as a bound
  // because it is a prefix of 1999-12-31 and sorts before it.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 3},
      {"?to=2024-03-31", 2},
      {"?from=2024-03-31&to=2024-03-31", 1},
      {"?from=2024-04-01&to=2024-03-01", 0},
      {"?to=", 0},
      {"?from=&to=", 1},
      {"?from=", 5},
      {"?from=1999&to=2024-03-30", 2},
  };
  for (const auto& [query, total] : cases)
    expect_fields(get_json(app, "/api/stats" + query)["overall"], {{"total_trades", total}}, query);
}

TEST(Stats, WeeklyAndMonthlyRowsByTheDatabaseLabels) {
  TestApp app;
  // Inserted out of order so that the sorting of the rows is tested too; the last two dates have
  // forms the database can't turn into a week or month.
  insert_trades(app, {{.pnl = 1.5, .date = "2024-12-30"},
                      {.pnl = 2, .date = "2025-01-03"},
                      {.pnl = 3, .date = "2023-01-01"},
                      {.pnl = 4, .date = "2024-01-01"},
                      {.pnl = 5.125, .date = "2024-05-02"},
                      {.pnl = 5, .date = "2024-05-01"},
                      {.pnl = -6, .date = "2024/05/01"},
                      {.pnl = -7, .date = "2024-5-1"}});
  Json r = get_json(app, "/api/stats");
  // Weeks start on Monday and days before a year's first Monday are week 00, so 2024-12-30 and
  // 2025-01-03 fall in separate rows. week_start is the smallest date text among the row's trades,
  // not the Monday: 2024-05-01 is a Wednesday. In the null row 2024-5-1 wins because a hyphen
  // sorts before a slash. The sum 5.125 + 5 = 10.125 is expected as 10.13.
  Json weekly = Json::array({
      {{"week", nullptr}, {"week_start", "2024-5-1"}, {"pnl", -13.0}, {"trades", 2}},
      {{"week", "2023-W00"}, {"week_start", "2023-01-01"}, {"pnl", 3.0}, {"trades", 1}},
      {{"week", "2024-W01"}, {"week_start", "2024-01-01"}, {"pnl", 4.0}, {"trades", 1}},
      {{"week", "2024-W18"}, {"week_start", "2024-05-01"}, {"pnl", 10.13}, {"trades", 2}},
      {{"week", "2024-W53"}, {"week_start", "2024-12-30"}, {"pnl", 1.5}, {"trades", 1}},
      {{"week", "2025-W00"}, {"week_start", "2025-01-03"}, {"pnl", 2.0}, {"trades", 1}},
  });
  // The unreadable dates again share one null row, which sorts first.
  Json monthly = Json::array({
      {{"month", nullptr}, {"pnl", -13.0}, {"trades", 2}},
      {{"month", "2023-01"}, {"pnl", 3.0}, {"trades", 1}},
      {{"month", "2024-01"}, {"pnl", 4.0}, {"trades", 1}},
      {{"month", "2024-05"}, {"pnl", 10.13}, {"trades", 2}},
      {{"month", "2024-12"}, {"pnl", 1.5}, {"trades", 1}},
      {{"month", "2025-01"}, {"pnl", 2.0}, {"trades", 1}},
  });
  // The array comparison covers row order as well as content.
  EXPECT_EQ(to_response_json(r["weekly"]), to_response_json(weekly));
  EXPECT_EQ(to_response_json(r["monthly"]), to_response_json(monthly));
  // Unreadable dates still count in the summaries.
  expect_fields(r["overall"], {{"total_trades", 8}}, "overall");
}

TEST(Stats, OnlyTheValueOneSelectsAllAccounts) {
  TestApp app;
  std::string other = add_account(app, "Other", 1000);
  insert_trades(app, {{.pnl = 10}, {.pnl = -20, .account = other}});
  // The parameter is matched as exact text: true, 01 and an empty value leave the report on one
  // account.
  const std::vector<std::tuple<std::string, int, bool>> cases = {
      {"", 1, false},
      {"?all_accounts=1", 2, true},
      {"?all_accounts=true", 1, false},
      {"?all_accounts=01", 1, false},
      {"?all_accounts=", 1, false},
  };
  // The response repeats the choice in all_accounts, so the flag and the trades actually counted
  // are checked together.
  for (const auto& [query, total, all] : cases) {
    Json r = get_json(app, "/api/stats" + query);
    expect_fields(r, {{"all_accounts", all}}, query);
    expect_fields(r["overall"], {{"total_trades", total}}, query);
    expect_fields(r["long"], {{"total", total}}, query);
  }

  // With no account at all nothing matches.
  exec_sql(app, "DELETE FROM accounts");
  // The trade count becomes 0 and wins null, the same values as for an empty selection.
  expect_fields(get_json(app, "/api/stats")["overall"], {{"total_trades", 0}, {"wins", nullptr}}, "no account");
}

}  // namespace
}  // namespace kovra::test
