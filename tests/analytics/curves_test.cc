// GET /api/account and GET /api/model-equity.
#include "analytics/report_fixture.h"

namespace kovra::test {
namespace {

// Checks the account state and the per-model equity curves on small journals whose figures can be
// followed by hand. Trades go straight into the store, the answer is read over HTTP, and chosen
// fields are compared in response text form. The account curve has one point per day, while the
// model curves have one point per trade with a running sum. Both depend on the same order within a
// day, timed trades before untimed ones, so several cases insert trades out of order or with odd
// times.
TEST(AccountState, BalancesPeakAndDrawdown) {
  // Only the keys named in expected are compared, so a case lists just the figures it is about.
  struct Case {
    const char* name;
    double starting_balance;
    std::vector<T> trades;
    Json expected;
  };
  // In the first case the balance goes 50000, 50300, 49800, 49900. The drawdown follows single
  // trades, 50300 - 49800 = 500, but the peak looks only at the start and the day ends, so it
  // stays 50000. In the untimed case the order is +100, -50, -100, a fall from 1100 to 950, or
  // 150; by creation time it would be 100. In the last case doubles near 1e15 are 0.125 apart, so
  // plain addition would lose the 0.03.
  const std::vector<Case> cases = {
      {"two days, a fall within the first",
       50000,
       {{.pnl = 300, .date = "2024-05-01", .time = "09:30"},
        {.pnl = -500, .date = "2024-05-01", .time = "10:15"},
        {.pnl = 100, .date = "2024-05-02", .time = "09:45"}},
       {{"equity_curve", Json::array({{{"date", "2024-05-01"}, {"balance", 49800.0}, {"pnl", -200.0}},
                                      {{"date", "2024-05-02"}, {"balance", 49900.0}, {"pnl", 100.0}}})},
        {"total_pnl", -100.0},
        {"current_balance", 49900.0},
        {"peak_balance", 50000.0},
        {"max_drawdown", 500.0},
        {"starting_balance", 50000.0}}},
      {"no trade: integer total, start not rounded",
       1234.567,
       {},
       {{"equity_curve", Json::array()},
        {"total_pnl", 0},
        {"max_drawdown", 0.0},
        {"current_balance", 1234.57},
        {"peak_balance", 1234.57},
        {"starting_balance", 1234.567}}},
      {"no loss: the peak is the last day's balance",
       1000,
       {{.pnl = 0, .date = "2024-05-01"}, {.pnl = 10.004, .date = "2024-05-02"}, {.pnl = 5, .date = "2024-05-03"}},
       {{"max_drawdown", 0.0}, {"peak_balance", 1015.0}, {"current_balance", 1015.0}, {"total_pnl", 15.0}}},
      {"the peak is a day-end figure",
       1000,
       {{.pnl = 500, .date = "2024-05-01", .time = "09:00"}, {.pnl = -600, .date = "2024-05-01", .time = "10:00"}},
       {{"peak_balance", 1000.0}, {"max_drawdown", 600.0}}},
      {"untimed trades come after the timed ones of their day",
       1000,
       {{.pnl = -100, .time = std::nullopt, .created_at = "2024-01-01 00:00:00"},
        {.pnl = 100, .time = "16:00", .created_at = "2024-01-02 00:00:00"},
        {.pnl = -50, .time = "17:00", .created_at = "2024-01-03 00:00:00"}},
       {{"max_drawdown", 150.0}}},
      {"day sums are added with compensation",
       0,
       {{.pnl = 1e15, .date = "2024-05-01"}, {.pnl = 0.03, .date = "2024-05-02"}, {.pnl = -1e15, .date = "2024-05-03"}},
       {{"total_pnl", 0.03}, {"current_balance", 0.03}}},
  };
  TestApp app;
  const std::string id = active_account(app);
  for (const Case& c : cases) {
    exec_sql(app, "DELETE FROM trades");
    // The balance is set before the trades go in, but the request reads both, so only being ahead
    // of get_json matters.
    exec_sql(app, "UPDATE accounts SET starting_balance = " + format_double(c.starting_balance));
    insert_trades(app, c.trades);
    Json r = get_json(app, "/api/account");
    expect_fields(r, c.expected, c.name);
    expect_fields(r, {{"account_name", "Main Account"}, {"account_id", id}, {"all_accounts", false}}, c.name);
  }
}

// The combined view adds up the starting balances, 50000 + 1000.5, and merges the trades by day:
// 100 - 30 = 70 on the first day gives 51070.5, then 5 more gives 51075.5.
TEST(AccountState, AllAccountsCombinedAndAMissingAccount) {
  TestApp app;
  std::string other = add_account(app, "Other", 1000.5);
  insert_trades(app, {{.pnl = 100, .date = "2024-05-01"},
                      {.pnl = -30, .date = "2024-05-01", .account = other},
                      {.pnl = 5, .date = "2024-05-02", .account = other}});
  Json all = get_json(app, "/api/account?all_accounts=1");
  expect_fields(all,
                {{"account_id", nullptr},
                 {"account_name", "All Accounts Combined"},
                 {"all_accounts", true},
                 {"starting_balance", 51000.5},
                 {"total_pnl", 75.0},
                 {"equity_curve", Json::array({{{"date", "2024-05-01"}, {"balance", 51070.5}, {"pnl", 70.0}},
                                               {{"date", "2024-05-02"}, {"balance", 51075.5}, {"pnl", 5.0}}})}},
                "all accounts");
  // Any other value than 1 leaves the scope at the active account, whose only trade is the 100.
  expect_fields(get_json(app, "/api/account?all_accounts=true"), {{"all_accounts", false}, {"total_pnl", 100.0}},
                "only 1 selects all");

  // Removes the accounts but not their trades, which the combined view below still counts.
  exec_sql(app, "DELETE FROM accounts");
  // With no account to read, the start falls back to 50000.0, the name is empty, and the total is
  // the integer 0 of an empty journal.
  expect_fields(get_json(app, "/api/account"),
                {{"account_id", nullptr},
                 {"account_name", ""},
                 {"starting_balance", 50000.0},
                 {"equity_curve", Json::array()},
                 {"total_pnl", 0}},
                "no account");
  // A sum over no accounts is 0.0, not the fallback, and the trades left behind still give 100 -
  // 30 + 5 = 75.
  expect_fields(get_json(app, "/api/account?all_accounts=1"),
                {{"starting_balance", 0.0}, {"total_pnl", 75.0}, {"current_balance", 75.0}}, "no account, all");
}

TEST(ModelEquity, CumulativeCurvesInCurveOrder) {
  TestApp app;
  std::string other = add_account(app, "Other", 1000);
  // The latest day is inserted first, so the curve comes out right only if the answer sorts by
  // date. The time is NULL in one trade and empty in another; both must answer as "".
  insert_trades(app, {{.pnl = 20.00, .date = "2024-05-03", .time = "08:00"},
                      {.pnl = 100.25, .date = "2024-05-01", .time = std::nullopt},
                      {.pnl = -50.10, .date = "2024-05-02", .time = ""},
                      {.pnl = 9, .date = "2024-05-02", .model = "reversal"},
                      {.pnl = 1000, .date = "2024-05-02", .account = other}});
  Json r = get_json(app, "/api/model-equity");
  // Running sums: 100.25, then 100.25 - 50.10 = 50.15, then 50.15 + 20 = 70.15.
  Json continuation = Json::array({
      {{"date", "2024-05-01"}, {"time", ""}, {"pnl", 100.25}, {"cumulative", 100.25}},
      {{"date", "2024-05-02"}, {"time", ""}, {"pnl", -50.1}, {"cumulative", 50.15}},
      {{"date", "2024-05-03"}, {"time", "08:00"}, {"pnl", 20.0}, {"cumulative", 70.15}},
  });
  EXPECT_EQ(to_response_json(r["continuation"]), to_response_json(continuation));
  expect_fields(
      r,
      {{"all_accounts", false},
       {"reversal", Json::array({{{"date", "2024-05-02"}, {"time", "10:00"}, {"pnl", 9.0}, {"cumulative", 9.0}}})}},
      "reversal");

  // Counts of continuation points. Both bounds are inclusive, so from and to on the same day keep
  // that day's trade. An empty to is still a bound, and no date text sorts at or below it. Across
  // all accounts the trade of 1000 joins in, making four.
  const std::vector<std::pair<std::string, size_t>> ranges = {
      {"?from=2024-05-02", 2},
      {"?to=2024-05-02", 2},
      {"?from=2024-05-02&to=2024-05-02", 1},
      {"?to=", 0},
      {"?all_accounts=1", 4},
      {"?all_accounts=1&from=2024-05-03", 1},
  };
  for (const auto& [query, n] : ranges) {
    Json got = get_json(app, "/api/model-equity" + query);
    EXPECT_EQ(got["continuation"].size(), n) << query;
    EXPECT_EQ(got["all_accounts"], query.find("all_accounts=1") != std::string::npos) << query;
  }
  // Both model keys are present even when nothing falls in the range.
  EXPECT_EQ(to_response_json(get_json(app, "/api/model-equity?from=2025-01-01")),
            R"({"all_accounts":false,"continuation":[],"reversal":[]})");
}

// Equal times fall back to created_at: of the two trades at 11:00 the 32 was created first, and of
// the two untimed ones the 4. The last time starts with byte 0xC3, which sorts above any digit.
TEST(ModelEquity, TimesCompareAsTextAndTiesGoByCreation) {
  TestApp app;
  // Keys: 10:00 < 11:00 < 16:00 < "99:99" (untimed) < 9:30.
  insert_trades(app, {{.pnl = 1, .time = "9:30", .created_at = "2024-01-01 00:00:01"},
                      {.pnl = 2, .time = "", .created_at = "2024-01-01 00:00:03"},
                      {.pnl = 4, .time = std::nullopt, .created_at = "2024-01-01 00:00:02"},
                      {.pnl = 8, .time = "16:00", .created_at = "2024-01-01 00:00:00"},
                      {.pnl = 16, .time = "11:00", .created_at = "2024-01-01 00:00:05"},
                      {.pnl = 32, .time = "11:00", .created_at = "2024-01-01 00:00:04"},
                      {.pnl = 64, .time = "10:00", .created_at = "2024-01-01 00:00:09"},
                      {.pnl = 128, .time = "\xc3\xa9\"", .created_at = "2024-01-01 00:00:00"}});
  // Each P&L is a different power of two, so it identifies its trade in the resulting order.
  std::vector<double> order;
  Json r = get_json(app, "/api/model-equity");
  for (const Json& p : r["continuation"]) order.push_back(p["pnl"].get<double>());
  EXPECT_EQ(order, (std::vector<double>{64, 32, 16, 8, 4, 2, 1, 128}));
  EXPECT_EQ(r["continuation"][7]["time"], "\xc3\xa9\"");

  // The curves are written as text directly: it must be the response form,
  // numbers of every magnitude included.
  std::vector<T> numbers;
  // Covers large and tiny magnitudes, negative zero and the smallest positive double, where number
  // formats tend to differ.
  for (double pnl : {1e15, 123456789012345678.0, 1e16, 9999999999999998.0, 1e-4, 1.5e-5, -0.0, 0.1, -7.0, 5e-324})
    numbers.push_back({.pnl = pnl, .date = "2024-06-01", .model = "reversal"});
  insert_trades(app, numbers);
  auto res = app.client().Get("/api/model-equity?all_accounts=1");
  ASSERT_TRUE(res);
  // Parsing the body and writing it again must give the same bytes, apart from the closing
  // newline.
  EXPECT_EQ(res->body, to_response_json(parse_json(res->body)) + "\n");
  EXPECT_NE(res->body.find("\\u00e9\\\""), std::string::npos) << res->body;
}

}  // namespace
}  // namespace kovra::test
