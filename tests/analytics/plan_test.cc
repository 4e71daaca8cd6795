// Reports over a date range read either the date index or the account index
// (or a plain scan), depending on how much of the journal the range holds.
// Trades added outside the range switch the choice and must change nothing.
#include "analytics/report_fixture.h"

namespace kovra::test {
namespace {

TEST(RangePlans, TradesOutsideTheRangeChangeNothing) {
  TestApp app;
  std::string other = add_account(app, "Other", 1000);
  std::vector<T> june;
  const char* times[] = {"09:30", "", "10:00", "16:00", "9:30"};
  for (int i = 0; i < 14; ++i) {
    int day = 1 + i / 2 * 2;
    T t{.pnl = (i % 3 == 0 ? -1.0 : 1.0) * (10 + i),
        .date = "2024-06-" + std::string(day < 10 ? "0" : "") + std::to_string(day)};
    t.time = i == 4 ? std::nullopt : std::optional<std::string>(times[i % 5]);
    t.model = i % 2 ? "reversal" : "continuation";
    t.direction = i % 4 < 2 ? "long" : "short";
    t.created_at = "2024-06-01 00:00:" + std::to_string(10 + i);
    t.account = i % 5 == 0 ? other : "";
    june.push_back(t);
  }
  insert_trades(app, june);

  const std::vector<std::string> paths = {
      "/api/stats?from=2024-06-01&to=2024-06-30",
      "/api/stats?from=2024-06-01&to=2024-06-30&all_accounts=1",
      "/api/model-equity?from=2024-06-01&to=2024-06-30",
      "/api/model-equity?from=2024-06-01&to=2024-06-30&all_accounts=1",
      "/api/calendar?year=2024&month=6",
  };
  std::vector<std::string> before;
  for (const auto& path : paths) before.push_back(to_response_json(get_json(app, path)));

  std::vector<T> outside;
  for (int i = 0; i < 150; ++i)
    outside.push_back({.pnl = 5, .date = "2022-01-" + std::to_string(10 + i % 18), .account = i % 2 ? other : ""});
  insert_trades(app, outside);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(to_response_json(get_json(app, paths[i])), before[i]) << paths[i];

  // And the report did see the June trades.
  expect_fields(get_json(app, paths[0])["overall"], {{"total_trades", 11}}, "june");
}

}  // namespace
}  // namespace kovra::test
