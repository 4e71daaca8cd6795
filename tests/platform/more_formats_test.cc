// Rithmic, TopstepX, Sierra Chart, Interactive Brokers and Quantower files,
// each a small export written from its documented layout, and the round
// trips it must give.
#include <gtest/gtest.h>

#include "platform/platform_support.h"

namespace kovra::platform {
namespace {

using test::describe_open;
using test::describe_trades;
using test::describe_warnings;
using test::read_text;

// One row of the table below: the text of an export and what reading it must give. The fields
// after `trades` have defaults so that a row can stop early, but the initialisers go by position,
// so a row that sets a late field has to write the ones before it. The Sierra Chart row with
// prices times 100 writes empty open positions, warnings and zone just to reach its fees.
struct Case {
  const char* name;
  std::string text;
  // The name the reader must settle on from the text alone, since `check` forces no format.
  std::string format;
  // One string for each round trip, in the order the reader returns them, with times in UTC. The
  // account comes first where the file names one; the TopstepX trades layout has no account
  // column, so its strings begin with the side.
  std::vector<std::string> trades;
  // Positions left over after the last fill. Leaving this out still asserts something: the file
  // must then end with nothing open.
  std::vector<std::string> open = {};
  // Each entry is the line number and the message; 0 stands for a message about the file as a
  // whole, such as missing fees. Left out, it means that the reader must not warn at all.
  std::vector<std::string> warnings = {};
  // The zone for times the file writes without one. In the Interactive Brokers row
  // "20270105;100000" read in America/New_York is 15:00 UTC, and the later fill marked EST, 10:15,
  // lands at 15:15. Rows that leave this out have an offset in each time, a zone in the column
  // title (Rithmic), or times expected unchanged as UTC (Sierra Chart).
  std::string time_zone = "";
  // The account's fee profile: dollars per contract and side, keyed by the root symbol without
  // month and year. One MES bought and sold at 0.37 costs 2 x 0.37 = 0.74. With neither a profile
  // entry nor a fee in the file, the trip shows fees 0.00 and a warning is expected.
  std::map<std::string, double> fees = {};
};

// Reads one row and compares all four results. The checks are EXPECTs, so a wrong format does not
// hide what the trades, open positions and warnings looked like, and the row's name in each
// message tells which export failed.
void check(const Case& c) {
  ReadOptions options;
  options.time_zone = c.time_zone;
  ReadResult r = read_text(c.text, options, c.fees);
  EXPECT_EQ(r.format, c.format) << c.name;
  // The whole list is compared, so an extra, missing or reordered trip fails just as a wrong
  // amount does.
  EXPECT_EQ(describe_trades(r), c.trades) << c.name;
  EXPECT_EQ(describe_open(r), c.open) << c.name;
  // Messages are compared word for word and in order, so a rewording in the reader has to be made
  // in the table too. The Sierra Chart row, for one, expects the MES message before the ES one,
  // the order in which the two symbols first appear among its fills.
  EXPECT_EQ(describe_warnings(r), c.warnings) << c.name;
}

// Kept apart because the first Rithmic row needs it twice, once above the working orders and once
// above the completed ones. The zone stands only in the column titles: "Update Time (EDT)" turns
// 09:42:38 into 13:42 UTC. The "Commission" cells are empty in these rows, and the fees come from
// "Commission Fill Rate", per contract and side: 2 bought and 2 sold at 0.51 make 2.04.
const std::string RITHMIC_HEADER =
    "\"Account\",\"Status\",\"Remarks\",\"Buy/Sell\",\"Qty To Fill\",\"Max Show Qty\",\"Symbol\",\"Price Type\","
    "\"Avg Fill Price\",\"Limit Price\",\"Order Number\",\"Original Sequence Number\",\"Current Sequence Number\","
    "\"User Id\",\"Update Time (EDT)\",\"Qty Filled\",\"Create Time (EDT)\",\"Commission\",\"Liquidity Indicator\","
    "\"Executing Venue\",\"Commission Fill Rate\"\n";

// Besides the trips themselves, the rows pin down what must not become a fill: Rithmic orders with
// nothing filled, Sierra Chart's "Orders" lines, the stock execution in the Flex file. Where a
// file contradicts its own prices, the prices win and a warning says so: (18190.50 - 18193.75) x 3
// x $20 = -195.00 against a stated -190.00. Fees are costs whatever their sign, so Quantower's
// -0.52 twice and 0.52 twice both give 1.04.
TEST(PlatformFormats, EachFormatGivesItsRoundTrips) {
  test::LocalZone zone("UTC");
  // Amounts can be checked by hand from the rows. The NinjaTrader short enters 1 @7410 and 2
  // @7408, an average of 22226 / 3 = 7408.66667; covered at 7405 it makes (5 x 1 + 3 x 2) x $5 =
  // 55.00. The Tradovate scale-in averages 25266 and 25262 to 25264, and 7 points x 2 x $20 =
  // 280.00.
  const Case cases[] = {
      {"Rithmic completed orders below the working ones",
       "\"Working Orders\"\n" + RITHMIC_HEADER +
           "\"ACC-1-11\",\"Working\",\"\",\"B\",\"1\",\"\",\"MNQM4\",\"L\",\"\",\"17700.00\",\"1284801400\",\"A\","
           "\"B\","
           "\"ACC-1\",\"2024-04-24 09:40:00\",\"0\",\"2024-04-24 09:40:00\",\"\",\"\",\"\",\"0.51\"\n\n\n"
           "\"Completed Orders\"\n" +
           RITHMIC_HEADER +
           "\"ACC-1-11\",\"Filled\",\"\",\"B\",\"2\",\"\",\"MNQM4\",\"M\",\"17761.6250\",\"\",\"1284801487\",\"A\","
           "\"B\","
           "\"ACC-1\",\"2024-04-24 09:42:38\",\"2\",\"2024-04-24 09:42:38\",\"\",\"\",\"\",\"0.51\"\n"
           "\"ACC-1-11\",\"Cancelled\",\"\",\"S\",\"2\",\"\",\"MNQM4\",\"L\",\"\",\"17800.00\",\"1284801489\",\"A\","
           "\"B\","
           "\"ACC-1\",\"2024-04-24 09:45:00\",\"0\",\"2024-04-24 09:44:00\",\"\",\"\",\"\",\"0.51\"\n"
           "\"ACC-1-11\",\"Filled\",\"\",\"S\",\"2\",\"\",\"MNQM4\",\"M\",\"17771.6250\",\"\",\"1284801488\","
           "\"AAG1VGEK\","
           "\"AAG20H33\",\"ACC-1\",\"2024-04-24 09:52:19\",\"2\",\"2024-04-24 09:42:38\",\"\",\"\",\"\",\"0.51\"\n",
       "rithmic-orders",
       {"ACC-1-11 long 2 MNQ M4 2024-04-24 13:42 -> 2024-04-24 13:52 @17761.625/17771.625 gross 40.00 fees 2.04 net "
        "37.96"}},
      // An exit order that filled one of its two contracts and was then
      // cancelled: its filled one counts. Long 2 @17700; 1 out @17710 by the
      // cancelled order, 1 @17705: (10 + 5) * $2 = 30.00; fees 0.51 * 4
      // contract sides = 2.04; net 27.96. Without it the trip never closes.
      {"Rithmic order cancelled after a partial fill",
       RITHMIC_HEADER +
           "\"ACC-1-11\",\"Filled\",\"\",\"B\",\"2\",\"\",\"MNQM4\",\"M\",\"17700.0000\",\"\",\"1\",\"A\",\"B\","
           "\"ACC-1\",\"2024-04-24 09:40:00\",\"2\",\"2024-04-24 09:40:00\",\"\",\"\",\"\",\"0.51\"\n"
           "\"ACC-1-11\",\"Cancelled\",\"\",\"S\",\"2\",\"\",\"MNQM4\",\"L\",\"17710.0000\",\"17710.00\",\"2\",\"A\","
           "\"B\",\"ACC-1\",\"2024-04-24 09:45:00\",\"1\",\"2024-04-24 09:41:00\",\"\",\"\",\"\",\"0.51\"\n"
           "\"ACC-1-11\",\"Filled\",\"\",\"S\",\"1\",\"\",\"MNQM4\",\"M\",\"17705.0000\",\"\",\"3\",\"A\",\"B\","
           "\"ACC-1\",\"2024-04-24 09:50:00\",\"1\",\"2024-04-24 09:50:00\",\"\",\"\",\"\",\"0.51\"\n",
       "rithmic-orders",
       {"ACC-1-11 long 2 MNQ M4 2024-04-24 13:40 -> 2024-04-24 13:50 @17700/17707.5 gross 30.00 fees 2.04 net 27.96"}},
      {"TopstepX trades, current 13 columns",
       "Id,ContractName,EnteredAt,ExitedAt,EntryPrice,ExitPrice,Fees,PnL,Size,Type,TradeDay,TradeDuration,Commissions\n"
       "37419652,NQM4,05/07/2024 14:24:11 +00:00,05/07/2024 14:24:27 +00:00,18193.750000000,18190.500000000,4.2000,"
       "-195.000000000,3,Long,05/07/2024 05:00:00 +00:00,00:00:16,0.00\n"
       "37419653,MESM4,05/07/2024 09:30:00 -05:00,05/07/2024 09:31:00 -05:00,5200.25,5199.00,0.74,6.250000000,1,Short,"
       "05/07/2024 05:00:00 +00:00,00:01:00,0.50\n"
       "37419654,MESM4,05/07/2024 09:32:00 -05:00,05/07/2024 09:33:00 -05:00,5200.25,5199.00,0.74,7.00,-1,Short,"
       "05/07/2024 05:00:00 +00:00,00:01:00,0.50\n",
       "topstepx-trades",
       {"long 3 NQ M4 2024-05-07 14:24 -> 2024-05-07 14:24 @18193.75/18190.5 gross -195.00 fees 4.20 net -199.20",
        "short 1 MES M4 2024-05-07 14:30 -> 2024-05-07 14:31 @5200.25/5199 gross 6.25 fees 1.24 net 5.01"},
       {},
       {"4: The size \"-1\" is not a positive quantity."}},
      {"TopstepX trades, older 11 columns",
       "Id,ContractName,EnteredAt,ExitedAt,EntryPrice,ExitPrice,Fees,PnL,Size,Type,TradeDay\n"
       "37419652,NQM4,05/07/2024 14:24:11 +00:00,05/07/2024 14:24:27 +00:00,18193.750000000,18190.500000000,4.2000,"
       "-190.000000000,3,Long,05/07/2024 05:00:00 +00:00\n",
       "topstepx-trades",
       {"long 3 NQ M4 2024-05-07 14:24 -> 2024-05-07 14:24 @18193.75/18190.5 gross -195.00 fees 4.20 net -199.20"},
       {},
       {"2: The file states a gross P&L of -190.00; the prices give -195.00."}},
      {"TopstepX trades, a 2-lot closed in two pieces is one trip; their PnL is checked summed",
       "Id,ContractName,EnteredAt,ExitedAt,EntryPrice,ExitPrice,Fees,PnL,Size,Type,TradeDay,TradeDuration,Commissions\n"
       "1,MESM4,05/07/2024 09:30:00 -05:00,05/07/2024 09:31:00 -05:00,5200.00,5201.00,0.37,5.00,1,Long,"
       "05/07/2024 05:00:00 +00:00,00:01:00,0.00\n"
       "2,MESM4,05/07/2024 09:30:00 -05:00,05/07/2024 09:35:00 -05:00,5200.00,5203.00,0.37,15.00,1,Long,"
       "05/07/2024 05:00:00 +00:00,00:05:00,0.00\n"
       // After the position went flat: a trip of its own, its PnL misstated.
       "3,MESM4,05/07/2024 09:40:00 -05:00,05/07/2024 09:41:00 -05:00,5200.00,5199.00,0.37,-4.00,1,Long,"
       "05/07/2024 05:00:00 +00:00,00:01:00,0.00\n",
       "topstepx-trades",
       {"long 2 MES M4 2024-05-07 14:30 -> 2024-05-07 14:35 @5200/5202 gross 20.00 fees 0.74 net 19.26",
        "long 1 MES M4 2024-05-07 14:40 -> 2024-05-07 14:41 @5200/5199 gross -5.00 fees 0.37 net -5.37"},
       {},
       {"4: The file states a gross P&L of -4.00; the prices give -5.00."}},
      {"NinjaTrader trades, a scale-out and a scale-in of one position are one trip each, as the fills give",
       "Trade number,Instrument,Account,Strategy,Market pos.,Qty,Entry price,Exit price,Entry time,Exit time,"
       "Entry name,Exit name,Profit,Cum. net profit,Commission,MAE,MFE,ETD,Bars,\n"
       "1,MES 09-26,SIM101,S,Long,1,7400.00,7401.00,7/28/2026 9:45:00 AM,7/28/2026 9:46:00 AM,Entry,Target1,$5.00,"
       "$5.00,$0.62,$0,$0,$0,0,\n"
       "2,MES 09-26,SIM101,S,Long,1,7400.00,7402.00,7/28/2026 9:45:00 AM,7/28/2026 9:47:00 AM,Entry,Target2,$10.00,"
       "$15.00,$0.62,$0,$0,$0,0,\n"
       // A short scaled into at 9:50 and 9:51, covered at once.
       "3,MES 09-26,SIM101,S,Short,1,7410.00,7405.00,7/28/2026 9:50:00 AM,7/28/2026 9:52:00 AM,Entry,Exit,$25.00,"
       "$40.00,$0.62,$0,$0,$0,0,\n"
       "4,MES 09-26,SIM101,S,Short,2,7408.00,7405.00,7/28/2026 9:51:00 AM,7/28/2026 9:52:00 AM,Add,Exit,$30.00,"
       "$70.00,$1.24,$0,$0,$0,0,\n",
       "ninjatrader-trades",
       {"SIM101 long 2 MES U6 2026-07-28 09:45 -> 2026-07-28 09:47 @7400/7401.5 gross 15.00 fees 1.24 net 13.76",
        "SIM101 short 3 MES U6 2026-07-28 09:50 -> 2026-07-28 09:52 @7408.66667/7405 gross 55.00 fees 1.86 "
        "net 53.14"},
       {},
       {},
       "UTC"},
      {"Tradovate Performance, a scale-in repeats the exit's fill id: one trip",
       "symbol,_priceFormat,_priceFormatType,_tickSize,buyFillId,sellFillId,qty,buyPrice,sellPrice,pnl,"
       "boughtTimestamp,soldTimestamp,duration\n"
       "NQH6,-2,0,0.25,900,902,1,25266.00,25271.00,$100.00,02/11/2026 15:30:00,02/11/2026 15:40:00,10min\n"
       "NQH6,-2,0,0.25,901,902,1,25262.00,25271.00,$180.00,02/11/2026 15:35:00,02/11/2026 15:40:00,5min\n",
       "tradovate-performance",
       {"long 2 NQ H6 2026-02-11 15:30 -> 2026-02-11 15:40 @25264/25271 gross 280.00 fees 0.00 net 280.00"},
       {},
       {"0: No fees for NQ in the file or in the account's fee profile: its fees count as 0."},
       "UTC"},
      {"TopstepX orders, fees from the profile",
       "Id,AccountName,ContractName,Status,Type,Size,Side,CreatedAt,TradeDay,FilledAt,CancelledAt,TriggeredAt,"
       "StopPrice,LimitPrice,ExecutePrice,TriggeredPrice,PositionDisposition,CreationDisposition,RejectionReason,"
       "ExchangeOrderId,PlatformOrderId\n"
       "1,TSB17847,MESM6,Filled,Market,1,Bid,06/11/2026 07:45:21 -06:00,06/11/2026 00:00:00 -05:00,"
       "06/11/2026 07:45:21 -06:00,,,,7305.5,7300.5,,Opening,Trader,,EX-1,P-1\n"
       "2,TSB17847,MESM6,Cancelled,Limit,1,Ask,06/11/2026 07:46:00 -06:00,06/11/2026 00:00:00 -05:00,,"
       "06/11/2026 07:47:00 -06:00,,,7320,,,Closing,Trader,,EX-2,P-2\n"
       "3,TSB17847,MESM6,Filled,Limit,1,Ask,06/11/2026 07:50:00 -06:00,06/11/2026 00:00:00 -05:00,"
       "06/11/2026 07:52:10 -06:00,,,,7303.0,7303.0,,Closing,Trader,,EX-3,P-3\n",
       "topstepx-orders",
       {"TSB17847 long 1 MES M6 2026-06-11 13:45 -> 2026-06-11 13:52 @7300.5/7303 gross 12.50 fees 0.74 net 11.76"},
       {},
       {},
       "",
       {{"MES", 0.37}}},
      {"Sierra Chart fills split in lots, UTC",
       "ActivityType\tDateTime\tSymbol\tBuySell\tQuantity\tFilledQuantity\tFillPrice\tOpenClose\tTradeAccount\n"
       "Orders\t2026-09-03 13:31:16.100000\tMESU6.CME\tBuy\t3\t0\t\t\tSim1\n"
       "Fills\t2026-09-03 13:31:16.188840\tMESU6.CME\tBuy\t1\t1\t6500.25\tOpen\tSim1\n"
       "Fills\t2026-09-03 13:31:16.188840\tMESU6.CME\tBuy\t1\t1\t6500.25\tOpen\tSim1\n"
       "Fills\t2026-09-03 13:31:16.188840\tMESU6.CME\tBuy\t1\t1\t6500.25\tOpen\tSim1\n"
       "Fills\t2026-09-03 13:40:00.000000\tMESU6.CME\tSell\t3\t3\t6502.25\tClose\tSim1\n"
       "Fills\t2026-09-03 13:45:00.000000\tESU25_FUT_CME\tSell\t1\t1\t6500.00\tOpen\tSim1\n",
       "sierra-activity",
       {"Sim1 long 3 MES U6 2026-09-03 13:31 -> 2026-09-03 13:40 @6500.25/6502.25 gross 30.00 fees 0.00 net 30.00"},
       {"open: Sim1 short 1 ES U5 @6500 since 2026-09-03 13:45"},
       {"0: No fees for MES in the file or in the account's fee profile: its fees count as 0.",
        "0: No fees for ES in the file or in the account's fee profile: its fees count as 0."}},
      {"Sierra Chart prices written times 100",
       "ActivityType\tDateTime\tSymbol\tBuySell\tFilledQuantity\tFillPrice\tOpenClose\tTradeAccount\n"
       "Fills\t2026-09-03 13:31:16.188840\tMESU6.CME\tBuy\t1\t770825.0000000\tOpen\tR1\n"
       "Fills\t2026-09-03 13:35:00.000000\tMESU6.CME\tSell\t1\t771000.0000000\tClose\tR1\n",
       "sierra-activity",
       // Divided by 100: +1.75 x $5 = 8.75, fees 2 x 0.37 = 0.74, net 8.01.
       {"R1 long 1 MES U6 2026-09-03 13:31 -> 2026-09-03 13:35 @7708.25/7710 gross 8.75 fees 0.74 net 8.01"},
       {},
       {},
       "",
       {{"MES", 0.37}}},
      {"Interactive Brokers Flex, futures executions only",
       "\"ClientAccountID\",\"AssetClass\",\"Symbol\",\"UnderlyingSymbol\",\"Multiplier\",\"DateTime\",\"TradeDate\","
       "\"Buy/Sell\",\"Quantity\",\"TradePrice\",\"IBCommission\",\"Open/"
       "CloseIndicator\",\"LevelOfDetail\",\"IBExecID\"\n"
       "\"U123\",\"FUT\",\"CLH7\",\"CL\",\"1000\",\"20270105;100000\",\"20270105\",\"BUY\",\"2\",\"72.15\",\"-4.24\","
       "\"O\","
       "\"EXECUTION\",\"0001\"\n"
       "\"U123\",\"STK\",\"AAPL\",\"\",\"1\",\"20270105;100500\",\"20270105\",\"BUY\",\"10\",\"200\",\"-1\",\"O\","
       "\"EXECUTION\",\"0002\"\n"
       "\"U123\",\"FUT\",\"CLH7\",\"CL\",\"1000\",\"2027-01-05;10:15:00 "
       "EST\",\"20270105\",\"SELL\",\"-2\",\"72.40\",\"-4.24\","
       "\"C\",\"EXECUTION\",\"0003\"\n"
       "\"U123\",\"FUT\",\"MESH7\",\"MES\",\"50\",\"20270105;110000\",\"20270105\",\"SELL\",\"-1\",\"6000\",\"-0.62\","
       "\"O\","
       "\"EXECUTION\",\"0004\"\n",
       "ibkr-flex",
       {"U123 long 2 CL H7 2027-01-05 15:00 -> 2027-01-05 15:15 @72.15/72.4 gross 500.00 fees 8.48 net 491.52"},
       {"open: U123 short 1 MES H7 @6000 since 2027-01-05 16:00"},
       {"5: The file states a multiplier of \"50\" for MES; the instrument table's point value is used."},
       "America/New_York"},
      {"Quantower, newest first, signed quantities",
       "Account,Date/Time,Symbol,Description,Symbol type,Expiration date,Strike price,Side,Order type,Quantity,Price,"
       "Gross P/L,Fee,Net P/L,Trade value,Trade ID,Order ID,Position ID,Connection name,Comment,Exchange\n"
       "QT1,3/2/2026 9:40:00 AM -05:00,MNQH26,Micro Nasdaq,Futures,3/20/2026,,Sell,Market,-1,\"21,010.00\",20.00,"
       "-0.52,19.48,\"42,020.00\",T3,O3,P1,Rithmic,,CME\n"
       "QT1,3/2/2026 9:31:05 AM -05:00,ENQH26,E-mini Nasdaq,Futures,3/20/2026,,Buy,Market,1,\"21,000.00\",0,"
       "-2.10,-2.10,\"420,000.00\",T2,O2,P2,Rithmic,,CME\n"
       "QT1,3/2/2026 9:31:05 AM -05:00,MNQH26,Micro Nasdaq,Futures,3/20/2026,,Buy,Market,1,\"21,000.00\",0,"
       "-0.52,-0.52,\"42,000.00\",T1,O1,P1,Rithmic,,CME\n",
       "quantower-trades",
       {"QT1 long 1 MNQ H6 2026-03-02 14:31 -> 2026-03-02 14:40 @21000/21010 gross 20.00 fees 1.04 net 18.96"},
       {"open: QT1 long 1 NQ H6 @21000 since 2026-03-02 14:31"}},
      // Same second: the lower line is the later fill, so the buy came first.
      {"Quantower, a scalp within one second",
       "Account,Date/Time,Symbol,Description,Symbol type,Expiration date,Strike price,Side,Order type,Quantity,Price,"
       "Gross P/L,Fee,Net P/L,Trade value,Trade ID\n"
       "QT1,3/2/2026 9:31:05 AM -05:00,MNQH26,Micro,Futures,3/20/2026,,Sell,Market,-1,21001.00,2.00,0.52,1.48,1,T2\n"
       "QT1,3/2/2026 9:31:05 AM -05:00,MNQH26,Micro,Futures,3/20/2026,,Buy,Market,1,21000.00,0,0.52,-0.52,1,T1\n",
       "quantower-trades",
       {"QT1 long 1 MNQ H6 2026-03-02 14:31 -> 2026-03-02 14:31 @21000/21001 gross 2.00 fees 1.04 net 0.96"}},
  };
  // A failed comparison lets the remaining rows run, but an exception from the reader ends the
  // test there.
  for (const auto& c : cases) check(c);
}

// A re-import in another zone must meet the same fingerprints: a file that
// states no zone is fingerprinted by its own clock, one that states its zone
// or offset by the instant (so exports written in two offsets match).
TEST(PlatformFormats, FingerprintsDoNotFollowTheZoneChosen) {
  test::LocalZone zone("UTC");
  const std::string nt_trades =
      "Trade number,Instrument,Account,Strategy,Market pos.,Qty,Entry price,Exit price,Entry time,Exit time,"
      "Entry name,Exit name,Profit,Cum. net profit,Commission,MAE,MFE,ETD,Bars,\n";
  // Also read by itself at the end of the test, to show that the zone does move the trade's time.
  const std::string nt_scalp =
      "1,MES 09-26,SIM101,S,Long,1,7400.00,7401.00,7/28/2026 9:45:00 AM,7/28/2026 9:45:30 AM,E,X,$5.00,$5.00,$0.62,"
      "$0,$0,$0,0,\n";
  const std::string topstep = "Id,ContractName,EnteredAt,ExitedAt,EntryPrice,ExitPrice,Fees,PnL,Size,Type,TradeDay\n";
  // Hides the outer `Case` within this test; these rows state only how many trades to expect, not
  // what they look like.
  struct Case {
    const char* name;
    // The TopstepX row uses this for the same instants in another offset: 09:30:00 -05:00 and
    // 14:30:00 +00:00.
    std::string text, other;  // other: the same trades written another way ("" = the same file)
    // Both reads must give this many. A value of 2 also asks that the two fingerprints differ.
    std::size_t trades;
  } cases[] = {
      {"NinjaTrader trades, no zone", nt_trades + nt_scalp, "", 1},
      // Two scalps alike to the second stay two.
      {"Tradovate orders, no zone",
       "orderId,Account,B/S,Contract,avgPrice,filledQty,Fill Time,Status\n"
       "1,APEX1, Buy,MNQU6,21000.00,1,09/03/2026 08:30:00, Filled\n"
       "2,APEX1, Sell,MNQU6,21001.00,1,09/03/2026 08:30:00, Filled\n"
       "3,APEX1, Buy,MNQU6,21000.00,1,09/03/2026 08:30:00, Filled\n"
       "4,APEX1, Sell,MNQU6,21001.00,1,09/03/2026 08:30:00, Filled\n",
       "", 2},
      {"NinjaTrader executions, no zone",
       "Instrument,Action,Quantity,Price,Time,ID,E/X,Position,Order ID,Name,Commission,Rate,Account,Connection,\n"
       "MES 09-26,Buy,1,7400.00,7/28/2026 9:45:00 AM,e1,Entry,1 L,o1,Entry,$0.62,1,Sim101,Sim,\n"
       "MES 09-26,Sell,1,7401.00,7/28/2026 9:46:00 AM,e2,Exit,-,o2,Exit,$0.62,1,Sim101,Sim,\n",
       "", 1},
      {"Tradovate performance, no zone",
       "symbol,_priceFormat,_priceFormatType,_tickSize,buyFillId,sellFillId,qty,buyPrice,sellPrice,pnl,"
       "boughtTimestamp,soldTimestamp,duration\n"
       "NQH6,-2,0,0.25,900,902,1,25266.00,25271.00,$100.00,02/11/2026 15:30:00,02/11/2026 15:40:00,10min\n",
       "", 1},
      {"TopstepX trades, offsets",
       topstep + "1,MESM4,05/07/2024 09:30:00 -05:00,05/07/2024 09:31:00 -05:00,5200.00,5201.00,0.37,5.00,1,Long,"
                 "05/07/2024 05:00:00 +00:00\n",
       topstep + "1,MESM4,05/07/2024 14:30:00 +00:00,05/07/2024 14:31:00 +00:00,5200.00,5201.00,0.37,5.00,1,Long,"
                 "05/07/2024 05:00:00 +00:00\n",
       1},
  };
  for (const Case& c : cases) {
    ReadOptions chicago, tokyo;
    chicago.time_zone = "America/Chicago";
    tokyo.time_zone = "Asia/Tokyo";
    // The two reads differ in zone for every row. A NinjaTrader entry at 9:45 AM on 7/28 is 14:45
    // UTC when read in Chicago and 00:45 UTC when read in Tokyo, yet must keep its fingerprint,
    // because the file states no zone.
    ReadResult a = read_text(c.text, chicago), b = read_text(c.other.empty() ? c.text : c.other, tokyo);
    // These two are ASSERTs because the loop below indexes both lists up to `c.trades`; a shorter
    // list would be read past its end.
    ASSERT_EQ(a.trades.size(), c.trades) << c.name;
    ASSERT_EQ(b.trades.size(), c.trades) << c.name;
    for (std::size_t i = 0; i < c.trades; ++i) {
      // Trades are paired by position, so this also needs both reads to return them in the same
      // order.
      EXPECT_EQ(a.trades[i].fingerprint, b.trades[i].fingerprint) << c.name;
    }
    // Equality between the two reads would hold even if both scalps shared one fingerprint, so
    // their difference is checked separately.
    if (c.trades == 2) {
      EXPECT_NE(a.trades[0].fingerprint, a.trades[1].fingerprint) << c.name;
    }
  }
  // The zone still places the trades: only the fingerprint ignores it.
  ReadOptions chicago, tokyo;
  chicago.time_zone = "America/Chicago";
  tokyo.time_zone = "Asia/Tokyo";
  // Taking element 0 without a size check relies on the loop above: its first row asserted that
  // this same text gives one trade in each of these zones.
  EXPECT_NE(read_text(nt_trades + nt_scalp, chicago).trades[0].time,
            read_text(nt_trades + nt_scalp, tokyo).trades[0].time);
}

// Forcing a format has to work both ways: the fitting name reads the file, and a name whose
// columns are not there is refused with an error.
TEST(PlatformFormats, AForcedFormatReadsAHeaderThatFitsSeveral) {
  test::LocalZone zone("UTC");
  // NinjaTrader's Executions header, read as such when forced.
  std::string text =
      "Instrument,Action,Quantity,Price,Time,ID,E/X,Position,Order ID,Name,Commission,Rate,Account,Connection,\n"
      "MES 06-26,Buy,1,7200.75,4/27/2026 6:05:02 AM,e1,Entry,1 L,o1,Entry,$0.62,1,Sim101,Sim,\n"
      "MES 06-26,Sell,1,7201.75,4/27/2026 6:06:02 AM,e2,Exit,-,o2,Exit,$0.62,1,Sim101,Sim,\n";
  ReadOptions options;
  // The same string comes back in the result's `format`, so the names accepted here and the names
  // reported are one set.
  options.format = "ninjatrader-executions";
  options.time_zone = "UTC";
  ReadResult r = read_text(text, options);
  EXPECT_EQ(r.format, "ninjatrader-executions");
  // One point on one MES is $5.00; the file's two commissions of $0.62 make 1.24, which leaves
  // 3.76.
  EXPECT_EQ(
      describe_trades(r),
      std::vector<std::string>{
          "Sim101 long 1 MES M6 2026-04-27 06:05 -> 2026-04-27 06:06 @7200.75/7201.75 gross 5.00 fees 1.24 net 3.76"});
  // Only the format changes; text and zone stay as they were. The reader must throw and not fall
  // back to the format it could have detected by itself.
  options.format = "tradovate-fills";
  EXPECT_THROW(read_text(text, options), ReadError);
  // Runs over whatever list the library returns, so a format added later is covered without a
  // change here.
  for (const auto& name : known_formats()) EXPECT_FALSE(name.empty());
}

}  // namespace
}  // namespace kovra::platform
