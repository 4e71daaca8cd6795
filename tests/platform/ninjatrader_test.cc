// NinjaTrader 8's Trades and Executions grids, US and European builds.
#include <gtest/gtest.h>

#include "platform/platform_support.h"

namespace kovra::platform {
namespace {

using test::describe_open;
using test::describe_trades;
using test::describe_warnings;
using test::read_text;

// Semicolons part the fields here, because the comma is the decimal mark and the dot groups
// thousands: "21.000,50" is 21000.50. Round trips are built per contract from the fills, so one
// contract can fail without touching the other.
TEST(PlatformNinjaTrader, EuropeanExecutionsWithDecimalCommasAndAPositionOpenAtTheStart) {
  test::LocalZone zone("UTC");
  const std::string file =
      "Instrument;Action;Quantity;Price;Time;ID;E/X;Position;Order ID;Name;Commission;Rate;Account;Connection;\n"
      // An exit of a position opened before the report began.
      "MNQ JUN26;Sell;1;21.000,50;27/04/2026 5:59:00;execution-0;Exit;-;order-0;Stop1;0,52 $;1;Playback101;Playback;\n"
      "MES JUN26;Buy;1;7200,75;27/04/2026 6:05:02;execution-1;Entry;1 L;order-1;Entry;0,62 $;1;Playback101;Playback;\n"
      "MES JUN26;Buy;1;7201,25;27/04/2026 6:06:00;execution-2;Entry;2 L;order-2;Entry;0,62 $;1;Playback101;Playback;\n"
      "MES JUN26;Sell;1;7203,50;27/04/2026 6:10:00;execution-3;Exit;1 L;order-3;Target1;0,62 "
      "$;1;Playback101;Playback;\n"
      "MES JUN26;Sell;1;7204,50;27/04/2026 6:11:00;execution-4;Exit;-;order-4;Target2;0,62 $;1;Playback101;Playback;\n"
      "MES JUN26;Sell;2;7204,00;27/04/2026 6:20:00;execution-5;Entry;2 S;order-5;Entry;1,24 $;1;Playback101;Playback;\n"
      // Unreadable: the MNQ contract is left out, MES stands.
      "MNQ JUN26;Buy;x;21004,00;27/04/2026 6:21:00;execution-6;Exit;1 S;order-6;Exit;0,62 $;1;Playback101;Playback;\n";
  // The rows carry no zone, so the option supplies it. Berlin is on summer time in April, UTC+2:
  // 6:05:02 in the file becomes 04:05 in the expected text, which is in the computer's zone, here
  // UTC.
  ReadOptions berlin;
  berlin.time_zone = "Europe/Berlin";
  ReadResult r = read_text(file, berlin);
  EXPECT_EQ(r.format, "ninjatrader-executions");
  // Entry (7200.75 + 7201.25) / 2 = 7201, exit (7203.50 + 7204.50) / 2 = 7204: 3 points x 2
  // contracts x $5 = 30.00. Four fills at 0.62 make 2.48. The trade ends at execution-4, where the
  // position returns to zero.
  EXPECT_EQ(
      describe_trades(r),
      std::vector<std::string>{
          "Playback101 long 2 MES M6 2026-04-27 04:05 -> 2026-04-27 04:11 @7201/7204 gross 30.00 fees 2.48 net 27.52"});
  // The sell of 2 comes after MES is flat, so it opens a short instead of closing anything. Its
  // commission of 1.24 is in no closed trade. MNQ is absent from this list too, although its first
  // row exits a position held from before the report.
  EXPECT_EQ(describe_open(r),
            (std::vector<std::string>{"open: Playback101 short 2 MES M6 @7204 since 2026-04-27 04:20"}));
  EXPECT_EQ(describe_warnings(r),
            std::vector<std::string>{"8: The quantity \"x\" is not a whole number of contracts."});
  // The size is asserted, not just expected, because the next statement indexes the first element.
  ASSERT_EQ(r.left_out.size(), 1u);
  EXPECT_EQ(r.left_out[0].instrument + " " + r.left_out[0].contract + " " + std::to_string(r.left_out[0].line),
            "MNQ M6 8");
}

// With no usable Position column, the signed sum of the fills per account and contract is what
// shows when a trade begins and ends: +1, -1 is one trip, then -2, +2 the next. Mixing the
// accounts would give a long of 2 at 9:30.
TEST(PlatformNinjaTrader, CopiedAccountsWritingADashForEveryPositionFollowTheirFills) {
  test::LocalZone zone("UTC");
  ReadOptions utc;
  utc.time_zone = "UTC";
  // Two accounts copying one trader: "-" in Position on every row, entry
  // and exit alike. A "-" on an entry never means the fill made it flat.
  std::string file =
      "Instrument,Action,Quantity,Price,Time,ID,E/X,Position,Order ID,Name,Commission,Rate,Account,"
      "Connection,\n";
  // Every row has the same ID "x" and order ID "o", in both accounts. All eight must still count
  // as separate fills, or the quantities below would not come back to zero.
  for (const char* account : {"FUND1", "FUND2"}) {
    std::string a = account;
    file += "MNQ 09-26,Buy,1,21000.00,7/28/2026 9:30:00 AM,x,Entry,-,o,Entry,$0.52,1," + a + ",C,\n";
  }
  // This loop writes the rest of FUND1 before FUND2 goes on, so the file steps back from 9:50 to
  // 9:35. The expected trades are nevertheless in order of entry time, with the two accounts
  // alternating.
  for (const char* account : {"FUND1", "FUND2"}) {
    std::string a = account;
    file += "MNQ 09-26,Sell,1,21010.00,7/28/2026 9:35:00 AM,x,Exit,-,o,Target1,$0.52,1," + a + ",C,\n" +
            "MNQ 09-26,Sell,2,21020.00,7/28/2026 9:40:00 AM,x,Entry,-,o,Entry,$1.04,1," + a + ",C,\n" +
            "MNQ 09-26,Buy,2,21015.00,7/28/2026 9:50:00 AM,x,Exit,-,o,Stop1,$1.04,1," + a + ",C,\n";
  }
  ReadResult r = read_text(file, utc);
  // Long 1: +10 pts x $2 = 20.00, fees 0.52 x 2 = 1.04, net 18.96.
  // Short 2: +5 pts x 2 x $2 = 20.00, fees 1.04 x 2 = 2.08, net 17.92.
  EXPECT_EQ(
      describe_trades(r),
      (std::vector<std::string>{
          "FUND1 long 1 MNQ U6 2026-07-28 09:30 -> 2026-07-28 09:35 @21000/21010 gross 20.00 fees 1.04 net 18.96",
          "FUND2 long 1 MNQ U6 2026-07-28 09:30 -> 2026-07-28 09:35 @21000/21010 gross 20.00 fees 1.04 net 18.96",
          "FUND1 short 2 MNQ U6 2026-07-28 09:40 -> 2026-07-28 09:50 @21020/21015 gross 20.00 fees 2.08 net 17.92",
          "FUND2 short 2 MNQ U6 2026-07-28 09:40 -> 2026-07-28 09:50 @21020/21015 gross 20.00 fees 2.08 "
          "net 17.92"}));
  // The streamed text is evaluated only when the check fails, and then the list has at least one
  // element, so indexing it with [0] holds.
  EXPECT_TRUE(r.open_positions.empty()) << describe_open(r)[0];
}

TEST(PlatformNinjaTrader, UkDatesInACommaFileAreReadDayFirstWhereTheValuesSaySo) {
  test::LocalZone zone("UTC");
  const std::string head =
      "Instrument,Action,Quantity,Price,Time,ID,E/X,Position,Order ID,Name,Commission,Rate,Account,Connection,\n";
  // 28 cannot be a month: the whole file is day first. Long 1 MES
  // 7200 -> 7203.25: +3.25 x $5 = 16.25, fees 2 x 0.62 = 1.24, net 15.01.
  const std::string uk = head +
                         "MES 09-26,Buy,1,7200.00,03/07/2026 14:05:00,1,Entry,1 L,1,Entry,$0.62,1,Sim101,Sim,\n"
                         "MES 09-26,Sell,1,7203.25,28/07/2026 09:10:00,2,Exit,-,2,Exit,$0.62,1,Sim101,Sim,\n";
  // No day order is set, so the reader has to settle it from the dates themselves.
  ReadOptions utc;
  utc.time_zone = "UTC";
  ReadResult r = read_text(uk, utc);
  EXPECT_EQ(describe_trades(r),
            std::vector<std::string>{"Sim101 long 1 MES U6 2026-07-03 14:05 -> 2026-07-28 09:10 @7200/7203.25 gross "
                                     "16.25 fees 1.24 net 15.01"});
  // The first row alone, 03/07, could be 7 March or 3 July. The 28 in the second row decides for
  // both, which is why the entry is expected on 3 July.
  EXPECT_EQ(r.day_order, "day_first");
  EXPECT_FALSE(r.day_order_guessed);

  // Nothing above 12: month first is a guess the preview asks about, and
  // the user's answer decides.
  const std::string either = head +
                             "MES 09-26,Buy,1,7200.00,03/07/2026 14:05:00,1,Entry,1 L,1,Entry,$0.62,1,Sim101,Sim,\n"
                             "MES 09-26,Sell,1,7203.25,04/07/2026 09:10:00,2,Exit,-,2,Exit,$0.62,1,Sim101,Sim,\n";
  r = read_text(either, utc);
  EXPECT_EQ(r.day_order, "month_first");
  EXPECT_TRUE(r.day_order_guessed);
  ASSERT_EQ(r.trades.size(), 1u);
  // Both readings give a valid trade with the entry before the exit, so nothing but the flag tells
  // the caller that 7 March to 7 April was a choice.
  EXPECT_EQ(r.trades[0].date + " " + r.trades[0].exit_date, "2026-03-07 2026-04-07");
  // The same text is read again with the answer filled in: the dates become 3 July and 4 July, and
  // the guess flag is cleared.
  utc.day_order = "day_first";
  r = read_text(either, utc);
  EXPECT_FALSE(r.day_order_guessed);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].date + " " + r.trades[0].exit_date, "2026-07-03 2026-07-04");
}

// Each row under this header is a finished round trip, unlike the fills of the Executions grid.
// Its costs are spread over five columns, Commission to NFA Fee, and the reader adds them up.
const std::string TRADES_HEADER =
    "Trade number,Instrument,Account,Strategy,Market pos.,Qty,Entry price,Exit price,Entry time,Exit time,Entry name,"
    "Exit name,Profit,Cum. net profit,Commission,Clearing Fee,Exchange Fee,IP Fee,NFA Fee,MAE,MFE,ETD,Bars,\n";

// Covers both ways a loss is written here, "($40.00)" and "$(2.00)", and prices quoted because of
// their thousands comma.
TEST(PlatformNinjaTrader, UsTradesWithNegativeMoneyAndTheirOwnProfitChecked) {
  test::LocalZone zone("America/New_York");
  // The computer is in New York; the platform ran on Chicago time.
  ReadOptions chicago;
  // In July Chicago is one hour behind New York, so 9:45 AM in the file is expected as 10:45.
  chicago.time_zone = "America/Chicago";
  const std::string file =
      TRADES_HEADER +
      "1,MES 09-26,SIM101,ATM Strategy,Short,1,7427.50,7423.50,7/28/2026 9:45:17 AM,7/28/2026 9:46:05 AM,Entry,"
      "Target2,$20.00,$20.00,$0.00,$0.00,$0.00,$0.00,$0.00,$8.75,$21.25,$1.25,0,\n"
      // Profit written gross, fees apart.
      "2,MNQ SEP26,SIM101,ATM Strategy,Long,2,\"21,000.00\",\"20,990.00\",7/28/2026 10:00:00 AM,7/28/2026 1:05:00 PM,"
      "Entry,Stop1,($40.00),($23.48),$1.00,$0.40,$2.00,$0.00,$0.08,$50.00,$10.00,$5.00,3,\n"
      "3,MNQ SEP26,SIM101,ATM Strategy,Short,1,21000.00,20999.00,7/28/2026 1:10:00 PM,7/28/2026 1:11:00 PM,"
      "Entry,Target1,$(2.00),($25.48),$0.50,$0.00,$0.00,$0.00,$0.00,$0.00,$0.00,$0.00,1,\n"
      "4,MNQ SEP26,SIM101,ATM Strategy,Flat,1,21000.00,20999.00,7/28/2026 1:10:00 PM,7/28/2026 1:11:00 PM,"
      "Entry,Target1,$2.00,$2.00,$0.00,$0.00,$0.00,$0.00,$0.00,$0.00,$0.00,$0.00,1,\n";
  // Second row: -10 points x 2 contracts x $2 = -40.00; fees 1.00 + 0.40 + 2.00 + 0.00 + 0.08 =
  // 3.48; net -43.48. Third row: a short from 21000 to 20999 gains 1 point x $2 = 2.00, and this
  // figure from the prices is kept, not the file's -2.00.
  ReadResult r = read_text(file, chicago);
  EXPECT_EQ(r.format, "ninjatrader-trades");
  EXPECT_EQ(
      describe_trades(r),
      (std::vector<std::string>{
          "SIM101 short 1 MES U6 2026-07-28 10:45 -> 2026-07-28 10:46 @7427.5/7423.5 gross 20.00 fees 0.00 net 20.00",
          "SIM101 long 2 MNQ U6 2026-07-28 11:00 -> 2026-07-28 14:05 @21000/20990 gross -40.00 fees 3.48 net -43.48",
          "SIM101 short 1 MNQ U6 2026-07-28 14:10 -> 2026-07-28 14:11 @21000/20999 gross 2.00 fees 0.50 net 1.50"}));
  EXPECT_EQ(describe_warnings(r),
            (std::vector<std::string>{"4: The file states a gross P&L of -2.00; the prices give 2.00.",
                                      "5: The market position \"Flat\" is neither Long nor Short."}));
}

TEST(PlatformNinjaTrader, ATimeInTheSkippedHourIsRefusedNotShiftedOntoARealOne) {
  test::LocalZone zone("UTC");
  ReadOptions new_york;
  new_york.time_zone = "America/New_York";
  // 2:30 did not occur on 8 March 2026 in New York; read an hour later it
  // would be 3:30 EDT and join the real 3:30 trade into one of 2 contracts.
  const std::string file =
      "Instrument,Action,Quantity,Price,Time,ID,E/X,Position,Order ID,Name,Commission,Rate,Account,Connection,\n"
      "MES 06-26,Buy,1,7200.75,3/8/2026 1:50:00 AM,e1,Entry,1 L,o1,Entry,$0.62,1,Sim101,Sim,\n"
      "MES 06-26,Sell,1,7201.75,3/8/2026 1:55:00 AM,e2,Exit,-,o2,Exit,$0.62,1,Sim101,Sim,\n"
      "MES 06-26,Buy,1,7205.00,3/8/2026 2:30:00 AM,e3,Entry,1 L,o3,Entry,$0.62,1,Sim101,Sim,\n"
      "MES 06-26,Sell,1,7206.00,3/8/2026 2:40:00 AM,e4,Exit,-,o4,Exit,$0.62,1,Sim101,Sim,\n"
      "MES 06-26,Buy,1,7210.00,3/8/2026 3:30:00 AM,e5,Entry,1 L,o5,Entry,$0.62,1,Sim101,Sim,\n"
      "MES 06-26,Sell,1,7212.50,3/8/2026 3:40:00 AM,e6,Exit,-,o6,Exit,$0.62,1,Sim101,Sim,\n"
      "MNQ 06-26,Buy,1,21000.00,3/8/2026 3:45:00 AM,e7,Entry,1 L,o7,Entry,$0.52,1,Sim101,Sim,\n"
      "MNQ 06-26,Sell,1,21010.00,3/8/2026 3:50:00 AM,e8,Exit,-,o8,Exit,$0.52,1,Sim101,Sim,\n";
  // Even the MES trade at 1:50, which is readable, has to go: with fills missing, the running
  // position of that contract can no longer be relied on.
  ReadResult r = read_text(file, new_york);
  // MES is a fills file's contract with a line missing: left out whole.
  // MNQ: 3:45 EDT = 07:45 UTC, +10 pts x $2 = 20.00, fees 1.04, net 18.96.
  EXPECT_EQ(describe_trades(r),
            (std::vector<std::string>{
                "Sim101 long 1 MNQ M6 2026-03-08 07:45 -> 2026-03-08 07:50 @21000/21010 gross 20.00 fees 1.04 "
                "net 18.96"}));
  ASSERT_EQ(r.left_out.size(), 1u);
  EXPECT_EQ(r.left_out[0].instrument, "MES");
  // Two MES lines fail, 4 and 5, but the contract is listed once, under the first of them. The
  // warnings below name both.
  EXPECT_EQ(r.left_out[0].line, 4);
  EXPECT_EQ(describe_warnings(r),
            (std::vector<std::string>{
                "4: The time \"3/8/2026 2:30:00 AM\" never occurred in its zone (the clocks went forward an hour "
                "there).",
                "5: The time \"3/8/2026 2:40:00 AM\" never occurred in its zone (the clocks went forward an hour "
                "there)."}));
}

// The Profit column may hold gross or net figures. All three rows have the same prices and fees:
// 10 points x $2 = 20.00 gross, less 1.74 = 18.26 net. The first two state 18.26, the third 20.00.
TEST(PlatformNinjaTrader, ProfitWrittenNetIsCheckedAgainstTheNet) {
  test::LocalZone zone("UTC");
  ReadOptions utc;
  utc.time_zone = "UTC";
  const std::string file =
      TRADES_HEADER +
      "1,MNQ 09-26,SIM101,S,Long,1,21000.00,21010.00,7/28/2026 9:00:00 AM,7/28/2026 9:01:00 AM,E,X,$18.26,$18.26,"
      "$1.74,$0.00,$0.00,$0.00,$0.00,$0,$0,$0,0,\n"
      "2,MNQ 09-26,SIM101,S,Long,1,21000.00,21010.00,7/28/2026 9:02:00 AM,7/28/2026 9:03:00 AM,E,X,$18.26,$36.52,"
      "$1.74,$0.00,$0.00,$0.00,$0.00,$0,$0,$0,0,\n"
      "3,MNQ 09-26,SIM101,S,Long,1,21000.00,21010.00,7/28/2026 9:04:00 AM,7/28/2026 9:05:00 AM,E,X,$20.00,$56.52,"
      "$1.74,$0.00,$0.00,$0.00,$0.00,$0,$0,$0,0,\n";
  ReadResult r = read_text(file, utc);
  // A profit that disagrees does not remove the trade, so all three are still there.
  ASSERT_EQ(r.trades.size(), 3u);
  // The third row's 20.00 equals its gross, yet it is reported: a row must agree with the meaning
  // the file's profits have, not with whichever of the two figures happens to fit.
  EXPECT_EQ(describe_warnings(r),
            std::vector<std::string>{"4: The file states a net P&L of 20.00; the prices and fees give 18.26."});
}

}  // namespace
}  // namespace kovra::platform
