// Tradovate's Fills, Orders, Performance and Position History files.
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform_support.h"

namespace kovra::platform {
namespace {

using test::describe_open;
using test::describe_trades;
using test::describe_warnings;
using test::read_text;

const std::string FILLS_HEADER =
    "_id,_orderId,_contractId,_timestamp,_tradeDate,_action,_qty,_price,_active,_accountId,Fill ID,Order ID,"
    "Timestamp,Date,Account,B/S,Quantity,Price,_priceFormat,_priceFormatType,_tickSize,Contract,Product,"
    "Product Description,commission\n";

// One Fills row; the readable columns repeat the underscored ones as the
// platform writes them. Odd rows quote their description (with a comma in
// it), so lines read by libcsv and lines without quotes, which the reader
// splits itself, both occur and must agree.
std::string fill(int id, const std::string& utc, int action, const std::string& qty, const std::string& price,
                 const std::string& contract, const std::string& commission, const std::string& account = "LFE0001",
                 const std::string& tick = "0.25") {
  // The id also makes the order id by adding a 0, so fill 7 belongs to order 70 and each row has
  // an order of its own.
  std::string i = std::to_string(id);
  // Contract id, account id and the readable Timestamp are the same in every row. Rows therefore
  // differ in time only through _timestamp, and in contract and account only through the readable
  // columns. The product is the contract less its last two characters, MNQM6 to MNQ, so a contract
  // must end in a month letter and one digit.
  return i + "," + i + "0,4327110," + utc + "," + utc.substr(0, 10) + "," + std::to_string(action) + "," + qty + "," +
         price + ",true,53696616," + i + "," + i + "0,06/10/2026 14:41:43,6/10/26," + account + "," +
         (action == 0 ? " Buy" : " Sell") + "," + qty + "," + price + ",-2,0," + tick + "," + contract + "," +
         contract.substr(0, contract.size() - 2) + (id % 2 ? ",\"Micro E-mini, NASDAQ-100\"," : ", Micro E-mini ,") +
         commission + "\n";
}

std::string fills_file() {
  return FILLS_HEADER +
         // Scale in and out: long 3, out in two pieces.
         fill(1, "2026-06-10 12:41:43.083Z", 0, "2", "21000.00", "MNQM6", "1.74") +
         fill(2, "2026-06-10 12:42:00.000Z", 0, "1", "20990.00", "MNQM6", "0.87") +
         fill(3, "2026-06-10 12:45:00.500Z", 1, "2", "21020.00", "MNQM6", "1.74") +
         fill(4, "2026-06-10 12:50:00.000Z", 1, "1", "21030.00", "MNQM6", "0.87") +
         // A flip on ES: long 2, sell 3, cover 1.
         fill(5, "2026-06-10 13:00:00.000Z", 0, "2", "5000.00", "ESM6", "0") +
         fill(6, "2026-06-10 13:05:00.000Z", 1, "3", "4990.00", "ESM6", "0") +
         fill(7, "2026-06-10 13:10:00.000Z", 0, "1", "4980.00", "ESM6", "0") +
         // Lines the reader cannot use: their contract is left out.
         fill(8, "2026-06-10 13:11:00.000Z", 0, "0", "21000.00", "MNQU6", "0") +
         fill(9, "2026-06-10 13:12:00.000Z", 0, "1", "abc", "MNQU6", "0") +
         fill(10, "2026-06-10 25:12:00.000Z", 0, "1", "21000.00", "MNQU6", "0") +
         fill(16, "2026-06-10 13:12:30.000Z", 0, "100001", "21000.00", "MNQU6", "0") +
         // An unknown root and a position still open.
         fill(11, "2026-06-10 14:00:00.000Z", 0, "1", "10.00", "XYZM6", "0") +
         fill(12, "2026-06-10 14:00:00.000Z", 1, "1", "10.50", "XYZM6", "0") +
         fill(13, "2026-06-10 15:00:00.000Z", 0, "1", "7000.00", "MESM6", "0.50") +
         // The table's tick for MES is 0.25; this build wrote another.
         fill(14, "2026-06-10 15:10:00.000Z", 0, "1", "7000.00", "MESM6", "0.50", "LFE0002", "0.5");
}

TEST(PlatformTradovate, FillsBecomeRoundTripsInLocalTime) {
  test::LocalZone zone("America/New_York");
  // No zone is given: the stamps end in Z and are UTC. New York is at UTC-4 in June, so 12:41
  // becomes 08:41.
  ReadResult r = read_text(fills_file());
  EXPECT_EQ(r.format, "tradovate-fills");
  // MNQ: entry (2 x 21000 + 20990) / 3 = 20996.6667, exit (2 x 21020 + 21030) / 3 = 21023.3333,
  // gross 26.6667 x 3 x $2 = 160.00. The ES sell of 3 is split: 2 close the long at -10 x 2 x $50
  // = -1000.00, and 1 opens a short at the same price and minute, covered for +10 x $50 = 500.00.
  EXPECT_EQ(
      describe_trades(r),
      (std::vector<std::string>{
          "LFE0001 long 3 MNQ M6 2026-06-10 08:41 -> 2026-06-10 08:50 @20996.6667/21023.3333 gross 160.00 fees 5.22 "
          "net 154.78",
          "LFE0001 long 2 ES M6 2026-06-10 09:00 -> 2026-06-10 09:05 @5000/4990 gross -1000.00 fees 0.00 net -1000.00",
          "LFE0001 short 1 ES M6 2026-06-10 09:05 -> 2026-06-10 09:10 @4990/4980 gross 500.00 fees 0.00 net 500.00",
      }));
  // The same contract in two accounts stays two positions of 1; merged, they would show as one
  // long of 2.
  EXPECT_EQ(describe_open(r), (std::vector<std::string>{"open: LFE0001 long 1 MES M6 @7000 since 2026-06-10 11:00",
                                                        "open: LFE0002 long 1 MES M6 @7000 since 2026-06-10 11:10"}));
  // XYZ is bought and sold back, but without an instrument there is no value for a point, so it
  // gives no trade and is listed by its root.
  EXPECT_EQ(r.unknown_instruments, std::vector<std::string>{"XYZ"});
  EXPECT_EQ(describe_warnings(r),
            (std::vector<std::string>{
                "9: The quantity \"0\" is not a positive quantity.",
                "10: The price \"abc\" is not a price.",
                "11: The time \"2026-06-10 25:12:00.000Z\" is not a date and time.",
                "12: The quantity \"100001\" is beyond 100,000 contracts.",
                "16: The file states a tick size of \"0.5\" for MES; the instrument table's is used.",
            }));
  // The fills' own zone wins over a zone chosen for the file.
  ReadOptions tokyo;
  tokyo.time_zone = "Asia/Tokyo";
  // If the option were applied to these stamps, every time would move by the nine hours of Tokyo,
  // or 13 from New York.
  EXPECT_EQ(describe_trades(read_text(fills_file(), tokyo)), describe_trades(r));
}

TEST(PlatformTradovate, ByteOrderMarkAndCrlfReadTheSame) {
  test::LocalZone zone("UTC");
  // The byte order mark goes in front of the header's first name, and each CR ends up behind the
  // last field, commission. Left in place, they would become part of "_id" and of the fee.
  std::string text = fills_file(), crlf = "\xef\xbb\xbf";
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ReadResult plain = read_text(text), windows = read_text(crlf);
  EXPECT_EQ(windows.format, "tradovate-fills");
  EXPECT_EQ(describe_trades(windows), describe_trades(plain));
  // Equal texts also mean equal line numbers, so a CRLF must count as one line end.
  EXPECT_EQ(describe_warnings(windows), describe_warnings(plain));
  // The fingerprint has to come from the trade and not from the bytes of the file, or the same
  // export saved on another system would look new.
  for (std::size_t i = 0; i < plain.trades.size(); ++i)
    EXPECT_EQ(windows.trades[i].fingerprint, plain.trades[i].fingerprint);
}

// Fills in time order are built as they are read; a file in another order
// is read again holding them all: both give the same trades.
TEST(PlatformTradovate, FillsInAnyOrderGiveTheSameTrades) {
  test::LocalZone zone("UTC");
  std::string text = fills_file();
  std::vector<std::string> lines;
  // Each piece keeps its newline. The text ends in one, so find always succeeds and the loop stops
  // exactly at the end.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at + 1));
    at = nl + 1;
  }
  // The header must stay first; only the rows below it are turned round, the last one first and
  // index 1 last.
  std::string reversed = lines[0];
  for (std::size_t i = lines.size() - 1; i > 0; --i) reversed += lines[i];
  ReadResult in_order = read_text(text), newest_first = read_text(reversed);
  EXPECT_EQ(describe_trades(newest_first), describe_trades(in_order));
  EXPECT_EQ(describe_open(newest_first), describe_open(in_order));
  // Only the number of warnings is compared, since reversing the rows changes the line numbers in
  // them.
  EXPECT_EQ(newest_first.warnings.size(), in_order.warnings.size());
  ASSERT_EQ(newest_first.trades.size(), in_order.trades.size());
  // Equal texts show minutes and rounded prices only. The fingerprints check in addition that each
  // trade keeps its identity when the file is sorted the other way.
  for (std::size_t i = 0; i < in_order.trades.size(); ++i) {
    EXPECT_EQ(newest_first.trades[i].fingerprint, in_order.trades[i].fingerprint);
  }
}

// The routes read files on several threads at once.
TEST(PlatformTradovate, FilesReadOnSeveralThreadsAtOnceReadAlike) {
  // The zone is set before any thread starts and restored after all are joined, because TZ belongs
  // to the whole process.
  test::LocalZone zone("America/New_York");
  const std::vector<std::string> expected = describe_trades(read_text(fills_file()));
  test::TempFile file(fills_file());
  // Sized in advance: each thread writes only its own element, so no lock is needed as long as the
  // vector does not grow.
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // The index is captured by value, as the loop changes it while the thread runs. Everything
    // else is by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      ReadOptions chicago;
      // A zone other than the computer's makes the reader handle both at once. The result must
      // still equal the one read without it, since these fills state UTC themselves.
      chicago.time_zone = "America/Chicago";
      // Twenty rounds make the reads overlap. Each round overwrites the last, so it is the final
      // result of every thread that is compared.
      for (int i = 0; i < 20; ++i)
        got[t] = describe_trades(read_platform_file(file.path(), chicago, test::builtin, {}));
    });
  }
  // All threads must be done before got is read and before the temporary file is deleted.
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

TEST(PlatformTradovate, AnOverlappingExportGivesTheSameFingerprints) {
  test::LocalZone zone("UTC");
  // In this result the MNQ trade is at index 0, so the two ES trades are at 1 and 2.
  ReadResult whole = read_text(fills_file());
  // The later export starts with the ES trades: they keep their fingerprints.
  std::string later = FILLS_HEADER + fill(5, "2026-06-10 13:00:00.000Z", 0, "2", "5000.00", "ESM6", "0") +
                      fill(6, "2026-06-10 13:05:00.000Z", 1, "3", "4990.00", "ESM6", "0") +
                      fill(7, "2026-06-10 13:10:00.000Z", 0, "1", "4980.00", "ESM6", "0") +
                      fill(20, "2026-06-11 13:00:00.000Z", 1, "1", "4990.00", "ESM6", "0") +
                      fill(21, "2026-06-11 13:10:00.000Z", 0, "1", "4985.00", "ESM6", "0");
  ReadResult next = read_text(later);
  ASSERT_EQ(next.trades.size(), 3u);
  EXPECT_EQ(next.trades[0].fingerprint, whole.trades[1].fingerprint);
  EXPECT_EQ(next.trades[1].fingerprint, whole.trades[2].fingerprint);
  // The new trade resembles the old one, again a short of 1 ES from 4990, but it is made of other
  // fills on another day. It must not be taken for a repeat.
  EXPECT_NE(next.trades[2].fingerprint, whole.trades[2].fingerprint);
}

// An order cancelled after part of it filled moved the position: long 2
// @21000; a limit sell fills 1 @21020 and is cancelled; 1 more @21005. By
// hand (20 + 5) * $2 = 50.00, fees 0.50 * 4 contract sides = 2.00, net
// 48.00; then long 1 @20980 out @20990: 20.00, fees 1.00, net 19.00.
// Without the partial fill the first lot would close at 20990 and one
// contract stay open: one trade of -10.00.
TEST(PlatformTradovate, OrdersCancelledAfterAPartialFillCount) {
  test::LocalZone zone("UTC");
  ReadOptions chicago;
  // The order times carry no zone. Chicago is at UTC-5 in September, so 08:30 is expected as
  // 13:30.
  chicago.time_zone = "America/Chicago";
  // The filled quantity and the average price go into both the raw and the readable columns.
  // Quantity is fixed at 2, even for orders that fill 1 or 0, so a reader that took the size
  // ordered would get the positions wrong.
  auto order = [](const std::string& id, const std::string& side, const std::string& price, const std::string& filled,
                  const std::string& time, const std::string& status) {
    return id + ",APEX1," + id + ", " + side + ",MNQU6,MNQ,Micro E-mini," + price + "," + filled + "," + time + "," +
           id + ", " + status + ",-2,0,0.25,," + id + "," + time + ",9/3/26,2,,Limit,,,,," + filled + "," + price +
           "," + price + ",CME,,USD\n";
  };
  std::string orders =
      "orderId,Account,Order ID,B/S,Contract,Product,Product Description,avgPrice,filledQty,Fill Time,lastCommandId,"
      "Status,_priceFormat,_priceFormatType,_tickSize,spreadDefinitionId,Version ID,Timestamp,Date,Quantity,Text,Type,"
      "Limit Price,Stop Price,decimalLimit,decimalStop,Filled Qty,Avg Fill Price,decimalFillAvg,Venue,Notional Value,"
      "Currency\n" +
      order("1", "Buy", "21000.00", "2", "09/03/2026 08:30:00", "Filled") +
      order("2", "Sell", "21020.00", "1", "09/03/2026 08:35:00", "Canceled") +
      order("3", "Sell", "21005.00", "1", "09/03/2026 08:40:00", "Filled") +
      order("4", "Sell", "0", "0", "09/03/2026 08:41:00", "Rejected") +
      order("5", "Buy", "20980.00", "1", "09/03/2026 09:00:00", "Filled") +
      order("6", "Sell", "20990.00", "1", "09/03/2026 09:10:00", "Filled");
  // The profile's fee is per contract and side: 2 bought and 1 + 1 sold are 4 sides at 0.50. The
  // exit price is the mean of the two sells, (21020 + 21005) / 2 = 21012.5.
  ReadResult r = read_text(orders, chicago, {{"MNQ", 0.50}});
  EXPECT_EQ(
      describe_trades(r),
      (std::vector<std::string>{
          "APEX1 long 2 MNQ U6 2026-09-03 13:30 -> 2026-09-03 13:40 @21000/21012.5 gross 50.00 fees 2.00 net 48.00",
          "APEX1 long 1 MNQ U6 2026-09-03 14:00 -> 2026-09-03 14:10 @20980/20990 gross 20.00 fees 1.00 net 19.00"}));
  // The rejected sell filled nothing. Had it counted for its ordered 2, a short would remain here.
  EXPECT_TRUE(describe_open(r).empty());
}

TEST(PlatformTradovate, FeesComeFromTheProfileWhereTheFileHasNone) {
  test::LocalZone zone("UTC");
  ReadOptions chicago;
  chicago.time_zone = "America/Chicago";
  // Orders: Filled ones at their average price; the others are skipped. One
  // row arrives wrapped whole in quotes.
  std::string orders =
      "orderId,Account,Order ID,B/S,Contract,Product,Product Description,avgPrice,filledQty,Fill Time,lastCommandId,"
      "Status,_priceFormat,_priceFormatType,_tickSize,spreadDefinitionId,Version ID,Timestamp,Date,Quantity,Text,Type,"
      "Limit Price,Stop Price,decimalLimit,decimalStop,Filled Qty,Avg Fill Price,decimalFillAvg,Venue,Notional Value,"
      "Currency\n"
      "1,APEX1,1, Buy,MNQU6,MNQ,Micro E-mini,21000.00,2,09/03/2026 08:30:00,1, Filled,-2,0,0.25,,1,"
      "09/03/2026 08:30:00,9/3/26,2,,Market,,,,,2,21000.00,21000.00,CME,\"84,000.00\",USD\n"
      "2,APEX1,2, Sell,MNQU6,MNQ,Micro E-mini,0,0,,2, Canceled,-2,0,0.25,,2,09/03/2026 08:31:00,9/3/26,2,,Limit,"
      "21050,,,,0,,,CME,,USD\n"
      "\"3,APEX1,3, Sell,MNQU6,MNQ,\"\"Micro E-mini, Nasdaq\"\",21010.50,2,09/03/2026 08:40:00,3, Filled,-2,0,0.25,,3,"
      "09/03/2026 08:40:00,9/3/26,2,,Stop,,21010.50,,,2,21010.50,21010.50,CME,,USD\"\n";
  // Undoing the outer quotes of the third row leaves an ordinary line whose description is itself
  // quoted and holds a comma. By hand: 10.50 x 2 x $2 = 42.00, fees 4 sides x 0.52 = 2.08, net
  // 39.92.
  ReadResult r = read_text(orders, chicago, {{"MNQ", 0.52}});
  EXPECT_EQ(r.format, "tradovate-orders");
  EXPECT_EQ(
      describe_trades(r),
      std::vector<std::string>{
          "APEX1 long 2 MNQ U6 2026-09-03 13:30 -> 2026-09-03 13:40 @21000/21010.5 gross 42.00 fees 2.08 net 39.92"});
  // An order cancelled without a fill is normal and must not warn, nor must the row wrapped in
  // quotes.
  EXPECT_TRUE(r.warnings.empty()) << describe_warnings(r)[0];

  // Performance: lot pairs, sold first = short; the file's gross P&L checked.
  std::string performance =
      "symbol,_priceFormat,_priceFormatType,_tickSize,buyFillId,sellFillId,qty,buyPrice,sellPrice,pnl,"
      "boughtTimestamp,soldTimestamp,duration\n"
      "NQH6,-2,0,0.25,393570670790,393570670781,1,25266.00,25271.00,$100.00,02/11/2026 16:10:55,02/11/2026 15:34:46,"
      "36min 8sec\n"
      "NQH6,-2,0,0.25,393570670800,393570670801,2,25270.00,25269.00,$(40.00),02/11/2026 16:20:00,02/11/2026 16:25:00,"
      "5min\n"
      "NQH6,-2,0,0.25,393570670810,393570670811,1,25270.00,25271.00,$25.00,02/11/2026 16:30:00,02/11/2026 16:31:00,"
      "1min\n";
  // The first pair was sold at 15:34 and bought at 16:10, so it is a short whose entry is the sell
  // price: 5 points x $20 = 100.00. The fee counts both sides, 2.00 for one contract and 4.00 for
  // two. Chicago is at UTC-6 in February.
  r = read_text(performance, chicago, {{"NQ", 1.0}});
  EXPECT_EQ(r.format, "tradovate-performance");
  EXPECT_EQ(describe_trades(r),
            (std::vector<std::string>{
                "short 1 NQ H6 2026-02-11 21:34 -> 2026-02-11 22:10 @25271/25266 gross 100.00 fees 2.00 net 98.00",
                "long 2 NQ H6 2026-02-11 22:20 -> 2026-02-11 22:25 @25270/25269 gross -40.00 fees 4.00 net -44.00",
                "long 1 NQ H6 2026-02-11 22:30 -> 2026-02-11 22:31 @25270/25271 gross 20.00 fees 2.00 net 18.00"}));
  // The third pair makes 1 point x $20 = 20.00 against the 25.00 stated. The trade above keeps the
  // figure from the prices.
  EXPECT_EQ(describe_warnings(r),
            std::vector<std::string>{"4: The file states a gross P&L of 25.00; the prices give 20.00."});

  std::string positions =
      "Position ID,Timestamp,Trade Date,Net Pos,Net Price,Bought,Avg. Buy,Sold,Avg. Sell,Account,Contract,Product,"
      "Product Description,_priceFormat,_priceFormatType,_tickSize,Pair ID,Buy Fill ID,Sell Fill ID,Paired Qty,"
      "Buy Price,Sell Price,P/L,Currency,Bought Timestamp,Sold Timestamp\n"
      "77,02/11/2026 16:00:00,2026-02-11,0,,2,6900.00,2,6902.50,TV1,MESH6,MES,Micro E-mini S&P,-2,0,0.25,1,11,12,1,"
      "6900.00,6902.50,12.50,USD,02/11/2026 15:00:00,02/11/2026 15:05:00\n"
      "77,02/11/2026 16:00:00,2026-02-11,0,,2,6900.00,2,6902.50,TV1,MESH6,MES,Micro E-mini S&P,-2,0,0.25,2,11,13,1,"
      "6900.00,6897.50,-12.50,USD,02/11/2026 15:00:00,02/11/2026 15:06:00\n";
  // A scale-out: both pairs repeat the entry's fill id 11, one trip of 2.
  r = read_text(positions, chicago);
  EXPECT_EQ(r.format, "tradovate-position-history");
  // Every row repeats the position's totals, 2 bought and 2 sold, so the size must come from
  // Paired Qty, 1 + 1. The exit is (6902.50 + 6897.50) / 2 = 6900 at the later of the two sells,
  // and the gain and the loss of 12.50 cancel out.
  EXPECT_EQ(describe_trades(r),
            (std::vector<std::string>{
                "TV1 long 2 MES H6 2026-02-11 21:00 -> 2026-02-11 21:06 @6900/6900 gross 0.00 fees 0.00 net 0.00"}));
}

// A position that is partly or wholly open must be told from the closed pairs by Net Pos: 0 is
// closed, 1 is long 1 and -1 is short 1.
TEST(PlatformTradovate, PositionHistoryListsAPositionStillOpenBesideTheClosedOnes) {
  test::LocalZone zone("UTC");
  ReadOptions chicago;
  chicago.time_zone = "America/Chicago";
  const std::string head =
      "Position ID,Timestamp,Trade Date,Net Pos,Net Price,Bought,Avg. Buy,Sold,Avg. Sell,Account,Contract,Product,"
      "Product Description,_priceFormat,_priceFormatType,_tickSize,Pair ID,Buy Fill ID,Sell Fill ID,Paired Qty,"
      "Buy Price,Sell Price,P/L,Currency,Bought Timestamp,Sold Timestamp\n";
  const std::string file =
      head +
      "77,02/11/2026 15:05:00,2026-02-11,0,,1,6900.00,1,6902.50,TV1,MESH6,MES,Micro E-mini S&P,-2,0,0.25,1,11,12,1,"
      "6900.00,6902.50,12.50,USD,02/11/2026 15:00:00,02/11/2026 15:05:00\n"
      // Bought 2, sold 1: one pair and 1 still open at 6920.
      "79,02/11/2026 15:30:00,2026-02-11,1,6920.00,2,6920.00,1,6924.00,TV1,MESH6,MES,Micro E-mini S&P,-2,0,0.25,2,21,"
      "22,1,6920.00,6924.00,20.00,USD,02/11/2026 15:20:00,02/11/2026 15:30:00\n"
      // Open, no pair yet: no paired quantity, prices or P/L.
      "78,02/11/2026 15:40:00,2026-02-11,-1,6930.25,0,,1,6930.25,TV1,MNQH6,MNQ,Micro E-mini Nasdaq,-2,0,0.25,,,31,,"
      ",,,USD,,02/11/2026 15:40:00\n";
  // The row of position 79 gives two results, a closed trade from its pair and an open contract
  // from its net position. Position 78 has empty pair fields, which must not be reported as
  // unreadable.
  ReadResult r = read_text(file, chicago);
  // 77: +2.50 x $5 = 12.50. 79: +4.00 x $5 x 1 = 20.00. Chicago is UTC-6.
  EXPECT_EQ(describe_trades(r),
            (std::vector<std::string>{
                "TV1 long 1 MES H6 2026-02-11 21:00 -> 2026-02-11 21:05 @6900/6902.5 gross 12.50 fees 0.00 net 12.50",
                "TV1 long 1 MES H6 2026-02-11 21:20 -> 2026-02-11 21:30 @6920/6924 gross 20.00 fees 0.00 net 20.00"}));
  // Position 79 is open since 15:30 in the row's time, not since its purchase at 15:20. The list
  // follows time and not the position's number or the file's first mention of a contract.
  EXPECT_EQ(describe_open(r), (std::vector<std::string>{"open: TV1 long 1 MES H6 @6920 since 2026-02-11 21:30",
                                                        "open: TV1 short 1 MNQ H6 @6930.25 since 2026-02-11 21:40"}));
  EXPECT_EQ(describe_warnings(r),
            std::vector<std::string>{"0: No fees for MES in the file or in the account's fee profile: its fees count "
                                     "as 0."});
}

// Adding after a partial exit does not begin a new trade. The position runs 10, 20, 30, 24, 30, 0,
// and only the return to zero ends the trip, so the six fills give one result.
TEST(PlatformTradovate, AScaledTradeCountsTheContractsEnteredAndKeepsItsPeak) {
  test::LocalZone zone("UTC");
  // Long 10, 20, 30; out 6 (24); in 6 (30 again); out 30. 36 entered.
  const std::string file = FILLS_HEADER + fill(1, "2026-06-10 13:00:00.000Z", 0, "10", "21000.00", "MNQM6", "0") +
                           fill(2, "2026-06-10 13:01:00.000Z", 0, "10", "21001.00", "MNQM6", "0") +
                           fill(3, "2026-06-10 13:02:00.000Z", 0, "10", "21002.00", "MNQM6", "0") +
                           fill(4, "2026-06-10 13:03:00.000Z", 1, "6", "21003.00", "MNQM6", "0") +
                           fill(5, "2026-06-10 13:04:00.000Z", 0, "6", "21000.00", "MNQM6", "0") +
                           fill(6, "2026-06-10 13:05:00.000Z", 1, "30", "20999.00", "MNQM6", "0");
  ReadResult r = read_text(file);
  // FIFO: 6 x (21003 - 21000) = +18 pts; then 4 x -1, 10 x -2, 10 x -3,
  // 6 x -1 = -60 pts: -42 pts x $2 = -84.00. Entry 756030 / 36 =
  // 21000.8333, exit 755988 / 36 = 20999.6667: (-42 / 36) x 36 x $2 agrees;
  // with the peak of 30 it would give -70.00.
  EXPECT_EQ(describe_trades(r), std::vector<std::string>{"LFE0001 long 36 MNQ M6 2026-06-10 13:00 -> 2026-06-10 13:05 "
                                                         "@21000.8333/20999.6667 gross -84.00 fees 0.00 net -84.00"});
  ASSERT_EQ(r.trades.size(), 1u);
  // The size in the text is the sum of all entries, 10 + 10 + 10 + 6 = 36, and the peak is the
  // most held at one time. They differ only because 6 contracts were sold and bought again on the
  // way.
  EXPECT_EQ(r.trades[0].peak_contracts, 30);
}

}  // namespace
}  // namespace kovra::platform
