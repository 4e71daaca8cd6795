// The import against files as traders' platforms really write them: scaled
// trades, accounts of the file mapped to journal accounts, one session
// exported several ways, lines that cannot be read, prices that cannot be
// the instrument's. Every figure is worked out by hand beside it.
#include <gtest/gtest.h>

#include "common/values.h"
#include "platform_import/platform_fixture.h"
#include "store/store.h"

namespace kovra::test {
namespace {

Json rows(const TestApp& app, const std::string& sql) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, sql);
  return rows_to_list(q);
}

TEST(PlatformImportRealFiles, AScaledTradeStoresTheContractsEnteredAndItsPeak) {
  TestApp app;
  // Long 10, 20, 30; out 6; in 6 (30 again); out 30: 36 entered, peak 30.
  std::string file = fills_file({{1, "2026-06-10 13:00:00.000Z", true, 10, "21000.00", "MNQM6", "MNQ", "0"},
                                 {2, "2026-06-10 13:01:00.000Z", true, 10, "21001.00", "MNQM6", "MNQ", "0"},
                                 {3, "2026-06-10 13:02:00.000Z", true, 10, "21002.00", "MNQM6", "MNQ", "0"},
                                 {4, "2026-06-10 13:03:00.000Z", false, 6, "21003.00", "MNQM6", "MNQ", "0"},
                                 {5, "2026-06-10 13:04:00.000Z", true, 6, "21000.00", "MNQM6", "MNQ", "0"},
                                 {6, "2026-06-10 13:05:00.000Z", false, 30, "20999.00", "MNQM6", "MNQ", "0"}});
  auto p = preview(app, file);
  ASSERT_EQ(p.status, 200) << p.raw;
  ASSERT_EQ(p.body["trades"].size(), 1u);
  EXPECT_EQ(p.body["trades"][0]["contracts"], 36);
  EXPECT_EQ(p.body["trades"][0]["peak_contracts"], 30);
  auto r = import_platform(app, file);
  ASSERT_EQ(r.status, 200) << r.raw;
  // FIFO: +18 pts on the 6, -60 pts on the 30: -42 pts x $2 = -84.00. The
  // averages 21000.8333 and 20999.6667 over 36 contracts give the same.
  Json stored = rows(app,
                     "SELECT t.contracts, t.pnl, r.peak_contracts, r.entry_utc, r.exit_utc FROM trades t "
                     "JOIN imported_trades r ON r.trade_id = t.id");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["contracts"], 36);
  EXPECT_EQ(stored[0]["pnl"], -84.0);
  EXPECT_EQ(stored[0]["peak_contracts"], 30);
  // 2026-06-10 13:00 and 13:05 UTC.
  EXPECT_EQ(stored[0]["entry_utc"], 1781096400);
  EXPECT_EQ(stored[0]["exit_utc"], 1781096700);
}

}  // namespace
}  // namespace kovra::test
