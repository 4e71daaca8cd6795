// Excursions where the file states them: NinjaTrader Trades' MAE, MFE and
// ETD in currency (summed over the rows one trip merges), Sierra Chart's
// highest and lowest price during the position; and the fills a trip keeps
// for the import. Money by hand in the comments.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_support.h"

namespace kovra::platform::test {
namespace {

const std::string NT_HEADER =
    "Trade number,Instrument,Account,Strategy,Market pos.,Qty,Entry price,Exit price,Entry time,Exit time,Entry name,"
    "Exit name,Profit,Cum. net profit,Commission,MAE,MFE,ETD,Bars,\n";

struct Expected {
  double mae, mfe, etd;
};

void expect_excursions(const RoundTrip& t, const Expected& e) {
  SCOPED_TRACE(describe(t));
  EXPECT_DOUBLE_EQ(t.mae, e.mae);
  EXPECT_DOUBLE_EQ(t.mfe, e.mfe);
  EXPECT_DOUBLE_EQ(t.etd, e.etd);
}

TEST(PlatformExcursions, NinjaTraderTradesStateThemInCurrency) {
  ReadOptions utc;
  utc.time_zone = "UTC";
  auto r = read_text(NT_HEADER +
                         // A short, as the file states it.
                         "1,MES 09-26,SIM101,S,Short,1,7427.50,7423.50,7/28/2026 9:45:17 AM,7/28/2026 9:46:05 AM,"
                         "Entry,Target2,$20.00,$20.00,$0.00,$8.75,$21.25,$1.25,0,\n"
                         // A scale-out in two rows, one trip: 2.50 + 3.75 against, 5.00 + 11.25 for, 0 + 1.25 back.
                         "2,MES 09-26,SIM101,S,Long,1,7400.00,7401.00,7/28/2026 10:00:00 AM,7/28/2026 10:01:00 AM,"
                         "Entry,Target1,$5.00,$25.00,$0.00,$2.50,$5.00,$0.00,0,\n"
                         "3,MES 09-26,SIM101,S,Long,1,7400.00,7402.00,7/28/2026 10:00:00 AM,7/28/2026 10:02:00 AM,"
                         "Entry,Target2,$10.00,$35.00,$0.00,$3.75,$11.25,$1.25,0,\n"
                         // Written in ticks: no excursions.
                         "4,MES 09-26,SIM101,S,Long,1,7400.00,7401.00,7/28/2026 11:00:00 AM,7/28/2026 11:01:00 AM,"
                         "Entry,Target1,4,39,0,2,6,2,0,\n",
                     utc);
  ASSERT_EQ(r.trades.size(), 3u) << ::testing::PrintToString(describe_trades(r));
  expect_excursions(r.trades[0], {8.75, 21.25, 1.25});
  expect_excursions(r.trades[1], {6.25, 16.25, 1.25});
  expect_excursions(r.trades[2], {-1, -1, -1});
}

// MES $5 a point. Long 2 @ 6500.25 while the market went from 6498.75 up to
// 6504.00, out @ 6502.25: against (6500.25 - 6498.75) x 2 x $5 = $15.00,
// for (6504.00 - 6500.25) x 2 x $5 = $37.50; gross (6502.25 - 6500.25) x 2 x
// $5 = $20.00, so $17.50 of the best was given back.
TEST(PlatformExcursions, SierraChartHighAndLowDuringThePosition) {
  ReadOptions keep;
  keep.keep_fills = true;
  auto r = read_text(
      "ActivityType\tDateTime\tSymbol\tBuySell\tFilledQuantity\tFillPrice\tOpenClose\tHighDuringPosition\t"
      "LowDuringPosition\n"
      "Fills\t2026-09-03 13:31:16.188840\tMESU6.CME\tBuy\t2\t6500.25\tOpen\t6500.25\t6500.25\n"
      "Fills\t2026-09-03 13:40:00.000000\tMESU6.CME\tSell\t2\t6502.25\tClose\t6504.00\t6498.75\n"
      "Fills\t2026-09-03 13:50:00.000000\tMESU6.CME\tBuy\t1\t6502.00\tOpen\t\t\n"
      "Fills\t2026-09-03 13:55:00.000000\tMESU6.CME\tSell\t1\t6503.00\tClose\t\t\n",
      keep, {{"MES", 0.37}});
  ASSERT_EQ(r.trades.size(), 2u);
  expect_excursions(r.trades[0], {15.0, 37.5, 17.5});
  expect_excursions(r.trades[1], {-1, -1, -1});
  // Each trip keeps its fills with the profile's fees: 2 x 0.37 a side.
  ASSERT_EQ(r.trades[0].fills.size(), 2u);
  EXPECT_EQ(r.trades[0].fills[0].line, 2);
  EXPECT_EQ(r.trades[0].fills[1].side, -1);
  EXPECT_EQ(r.trades[0].fills[1].fee, 740'000'000);
  EXPECT_FALSE(r.trades[0].fills[1].fee_from_file);
}

// Long 2 @ 21000 reversed by selling 3 @ 20990 ($0.87 a contract in the
// file: 2.61): the close of 2 takes 2/3 of its fees (1.74), the short of 1
// the rest (0.87).
TEST(PlatformExcursions, AReversingFillGivesAPartToEachTrip) {
  ReadOptions keep;
  keep.keep_fills = true;
  keep.time_zone = "UTC";
  auto r = read_text(std::string("Instrument,Action,Quantity,Price,Time,ID,E/X,Position,Order ID,Name,Commission,Rate,"
                                 "Account,Connection,\n") +
                         "MNQ 09-26,Buy,2,21000,7/28/2026 9:45:00 AM,e1,Entry,2 L,o1,Entry,$1.74,1,SIM,C,\n"
                         "MNQ 09-26,Sell,3,20990,7/28/2026 9:46:00 AM,e2,Exit,1 S,o2,Exit,$2.61,1,SIM,C,\n"
                         "MNQ 09-26,Buy,1,20980,7/28/2026 9:47:00 AM,e3,Exit,-,o3,Exit,$0.87,1,SIM,C,\n",
                     keep);
  ASSERT_EQ(r.trades.size(), 2u) << ::testing::PrintToString(describe_trades(r));
  ASSERT_EQ(r.trades[0].fills.size(), 2u);
  ASSERT_EQ(r.trades[1].fills.size(), 2u);
  EXPECT_EQ(r.trades[0].fills[1].qty, 2);
  EXPECT_EQ(r.trades[0].fills[1].fee, 1'740'000'000);
  EXPECT_EQ(r.trades[1].fills[0].qty, 1);
  EXPECT_EQ(r.trades[1].fills[0].fee, 870'000'000);
  EXPECT_EQ(r.trades[1].fills[0].line, r.trades[0].fills[1].line);
  EXPECT_TRUE(r.trades[1].fills[0].fee_from_file);
}

}  // namespace
}  // namespace kovra::platform::test
