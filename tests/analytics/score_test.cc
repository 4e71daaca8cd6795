// GET /api/kovra-score.
#include "analytics/report_fixture.h"

namespace kovra::test {
namespace {

// Seeds trades into the store, requests the score and compares five axes, a composite and a trade
// count with a table. Trade lists come from repeat and concat, expected objects from axes. Rows
// share one app, so trades are cleared before each row. The expected composites fit the rounded
// axes weighted 0.25, 0.25, 0.2, 0.2 and 0.1, in the order axes takes them.
std::vector<T> repeat(int n, double pnl) { return std::vector<T>(static_cast<size_t>(n), T{.pnl = pnl}); }

// Taking a by value leaves the caller's list unchanged; b's trades follow a's.
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Axes in the order win_rate, risk_reward, consistency, profitability,
// recovery. Whole numbers are the clamp bounds and the fixed special values.
Json axes(Json win_rate, Json risk_reward, Json consistency, Json profitability, Json recovery) {
  return {{"win_rate", win_rate},
          {"risk_reward", risk_reward},
          {"consistency", consistency},
          {"profitability", profitability},
          {"recovery", recovery}};
}

TEST(KovraScore, AxesAndCompositeByTable) {
  struct Case {
    const char* name;
    std::vector<T> trades;
    Json axes;
    Json score;
  };
  // A 60 percent win rate gives 60 / 70, or 85.7, and 90 percent is capped at 100. An average win
  // of 100 against a loss of 80 gives 1.25 / 3, or 41.7.
  const std::vector<Case> cases = {
      {"no trade", {}, axes(0, 0, 0, 0, 0), 0},
      {"six winners of 100 and four losers of 80", concat(repeat(6, 100), repeat(4, -80)),
       axes(85.7, 41.7, 63.5, 62.5, 41.7), 61.2},
      {"two winners", {{.pnl = 100}, {.pnl = 300}}, axes(100, 100, 50, 100, 100.0), 90.0},
      {"ten equal winners", repeat(10, 100), axes(100, 100, 50, 100, 33.3), 83.3},
      {"a winner and a zero trade: the sum lies just below 80.85",
       {{.pnl = 100}, {.pnl = 0}},
       axes(71.4, 100, 50, 100, 80),
       80.8},
      {"two losers", {{.pnl = -100}, {.pnl = -50}}, axes(0.0, 0.0, 50, 0.0, 0), 10.0},
      {"two zero trades", repeat(2, 0), axes(0.0, 0.0, 50, 0, 80), 18.0},
      {"ten tiny winners round to 0 in the query", repeat(10, 0.0004), axes(100, 0.0, 0, 100, 80), 53.0},
      {"negative mean over ten trades", concat(repeat(5, -10), repeat(5, 5)), axes(71.4, 16.7, 0, 16.7, 16.7), 27.0},
      {"fewer than ten trades ignore the spread",
       {{.pnl = 1000}, {.pnl = -1}, {.pnl = -1}},
       axes(47.6, 100, 50, 100, 100),
       76.9},
      {"ten trades, positive mean, spread counts", concat(repeat(9, 10), repeat(1, -50)),
       axes(100, 6.7, 44.4, 60.0, 6.7), 48.2},
  };
  TestApp app;
  std::string other = add_account(app, "Other", 1000);
  for (const Case& c : cases) {
    exec_sql(app, "DELETE FROM trades");
    insert_trades(app, c.trades);
    insert_trades(app, {{.pnl = 5000, .account = other}});  // another account never counts
    Json r = get_json(app, "/api/kovra-score");
    // Comparing serialized text keeps a whole 0 in the table distinct from 0.0.
    EXPECT_EQ(to_response_json(r["axes"]), to_response_json(c.axes)) << c.name;
    expect_fields(r, {{"score", c.score}, {"total_trades", c.trades.size()}}, c.name);
  }
}

TEST(KovraScore, NoAccountScoresZero) {
  TestApp app;
  insert_trades(app, repeat(3, 100));
  // Runs after the insert, so the trades were stored while an account existed. Consistency must
  // then be 0, not the 50 of the three-trade row above.
  exec_sql(app, "DELETE FROM accounts");
  EXPECT_EQ(
      to_response_json(get_json(app, "/api/kovra-score")),
      R"({"axes":{"consistency":0,"profitability":0,"recovery":0,"risk_reward":0,"win_rate":0},"score":0,"total_trades":0})");
}

}  // namespace
}  // namespace kovra::test
