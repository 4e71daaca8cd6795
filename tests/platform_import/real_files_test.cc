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

double journal_pnl(const TestApp& app) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, "SELECT ROUND(COALESCE(SUM(pnl), 0), 2) FROM trades");
  q.executeStep();
  return q.getColumn(0).getDouble();
}

Reply post_file(const TestApp& app, const std::string& path, const std::string& file,
                std::vector<std::pair<std::string, std::string>> fields) {
  if (path == "/api/platform-import") fields.push_back({"model_type", "reversal"});
  return post_platform(app, path, &file, fields);
}

const std::string PREVIEW = "/api/platform-import/preview";
const std::string IMPORT = "/api/platform-import";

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

// One Tradovate session exported three ways. Fills (UTC, commission 0.52 a
// contract a side):
//   long 2 MNQ 21000 -> 21010: +10 x 2 x $2 = 40.00, fees 4 x 0.52 = 2.08, net 37.92
//   short 1 MNQ 21020 -> 21015.50: +4.50 x $2 = 9.00, fees 1.04, net 7.96
// Orders and Performance state the same fills in New York time to the
// second, without fees.
const std::string SESSION_FILLS =
    fills_file({{1, "2026-06-10 13:31:00.250Z", true, 2, "21000.00", "MNQM6", "MNQ", "1.04"},
                {2, "2026-06-10 13:35:10.500Z", false, 2, "21010.00", "MNQM6", "MNQ", "1.04"},
                {3, "2026-06-10 14:00:05.000Z", false, 1, "21020.00"},
                {4, "2026-06-10 14:02:30.000Z", true, 1, "21015.50"}});

std::string order_row(int id, const char* side, const char* price, int qty, const char* time) {
  std::string i = std::to_string(id), q = std::to_string(qty);
  return i + ",LFE0001," + i + ", " + side + ",MNQM6,MNQ,Micro E-mini," + price + "," + q + "," + time + "," + i +
         ", Filled,-2,0,0.25,," + i + "," + time + ",6/10/26," + q + ",,Market,,,,," + q + "," + price + "," + price +
         ",CME,,USD\n";
}

const std::string SESSION_ORDERS =
    "orderId,Account,Order ID,B/S,Contract,Product,Product Description,avgPrice,filledQty,Fill Time,lastCommandId,"
    "Status,_priceFormat,_priceFormatType,_tickSize,spreadDefinitionId,Version ID,Timestamp,Date,Quantity,Text,Type,"
    "Limit Price,Stop Price,decimalLimit,decimalStop,Filled Qty,Avg Fill Price,decimalFillAvg,Venue,Notional Value,"
    "Currency\n" +
    order_row(1, "Buy", "21000.00", 2, "06/10/2026 09:31:00") +
    order_row(2, "Sell", "21010.00", 2, "06/10/2026 09:35:10") +
    order_row(3, "Sell", "21020.00", 1, "06/10/2026 10:00:05") +
    order_row(4, "Buy", "21015.50", 1, "06/10/2026 10:02:30");

const std::string SESSION_PERFORMANCE =
    "symbol,_priceFormat,_priceFormatType,_tickSize,buyFillId,sellFillId,qty,buyPrice,sellPrice,pnl,"
    "boughtTimestamp,soldTimestamp,duration\n"
    "MNQM6,-2,0,0.25,1,2,2,21000.00,21010.00,$40.00,06/10/2026 09:31:00,06/10/2026 09:35:10,4min 10sec\n"
    "MNQM6,-2,0,0.25,4,3,1,21015.50,21020.00,$9.00,06/10/2026 10:02:30,06/10/2026 10:00:05,2min 25sec\n";

TEST(PlatformImportRealFiles, OneSessionExportedThreeWaysIsStoredOnce) {
  TestApp app;
  const std::vector<std::pair<std::string, std::string>> new_york = {{"time_zone", "America/New_York"}};
  auto r = post_file(app, IMPORT, SESSION_FILLS, {});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["imported"], 2);
  EXPECT_DOUBLE_EQ(journal_pnl(app), 45.88);  // 37.92 + 7.96

  // Orders carry no fees and the account has no profile: the same trades at
  // a gross P&L, so only probably the same.
  auto p = post_file(app, PREVIEW, SESSION_ORDERS, new_york);
  ASSERT_EQ(p.status, 200) << p.raw;
  ASSERT_EQ(p.body["trades"].size(), 2u);
  for (const auto& t : p.body["trades"]) {
    EXPECT_EQ(t["probable"], true);
    EXPECT_EQ(t["duplicate"], false);
    EXPECT_EQ(t["duplicate_note"], "probably already in the journal");
  }
  r = post_file(app, IMPORT, SESSION_ORDERS, new_york);
  EXPECT_EQ(r.body, Json({{"duplicates", 0}, {"imported", 0}, {"open_positions", 0}, {"probable", 2}, {"skipped", 0}}));
  EXPECT_DOUBLE_EQ(journal_pnl(app), 45.88);

  // With the account's fees the Performance rows are the stored trades
  // exactly: fees 2 x 2 x 0.52 = 2.08 and 2 x 0.52 = 1.04, as in the Fills.
  std::string account = p.body["account_id"];
  ASSERT_EQ(send_json_body(app, "PUT", "/api/accounts/" + account + "/fees",
                           {{"fees", Json::array({{{"root", "MNQ"}, {"fee_per_side", 0.52}}})}})
                .status,
            200);
  p = post_file(app, PREVIEW, SESSION_PERFORMANCE, new_york);
  ASSERT_EQ(p.status, 200) << p.raw;
  for (const auto& t : p.body["trades"]) {
    EXPECT_EQ(t["duplicate"], true);
    EXPECT_EQ(t["duplicate_note"], "already in the journal (from an earlier import)");
  }
  r = post_file(app, IMPORT, SESSION_PERFORMANCE, new_york);
  EXPECT_EQ(r.body, Json({{"duplicates", 2}, {"imported", 0}, {"open_positions", 0}, {"skipped", 0}}));
  EXPECT_DOUBLE_EQ(journal_pnl(app), 45.88);

  // A trade only probably stored goes in when the user asks for it: the
  // Orders' short with the profile's fees, 9.00 - 1.04 = 7.96, is now
  // exact, so the profile is taken away again to ask for one.
  ASSERT_EQ(send_json_body(app, "PUT", "/api/accounts/" + account + "/fees", {{"fees", Json::array()}}).status, 200);
  p = post_file(app, PREVIEW, SESSION_ORDERS, new_york);
  std::string short_one = p.body["trades"][1]["fingerprint"];
  auto asked = new_york;
  asked.push_back({"import_probable", short_one});
  r = post_file(app, IMPORT, SESSION_ORDERS, asked);
  EXPECT_EQ(r.body, Json({{"duplicates", 0}, {"imported", 1}, {"open_positions", 0}, {"probable", 1}, {"skipped", 0}}));
  EXPECT_DOUBLE_EQ(journal_pnl(app), 54.88);  // 45.88 + 9.00
}

TEST(PlatformImportRealFiles, FileAccountsGoToTheJournalAccountsTheyAreMappedTo) {
  TestApp app;
  auto made = send_json_body(app, "POST", "/api/accounts", {{"name", "Practice"}});
  ASSERT_EQ(made.status, 201) << made.raw;
  std::string practice = made.body["id"];
  // Sim101: long 1 MES 7000 -> 7002: +2 x $5 = 10.00, fees 2 x 0.62, net 8.76.
  // FUND1: long 2 MES 7001 -> 7000: -1 x 2 x $5 = -10.00, fees 2 x 1.24,
  // net -12.48; and short 1 MNQ still open.
  const std::string file =
      "Instrument,Action,Quantity,Price,Time,ID,E/X,Position,Order ID,Name,Commission,Rate,Account,Connection,\n"
      "MES 06-26,Buy,1,7000.00,6/10/2026 9:30:00 AM,1,Entry,1 L,1,Entry,$0.62,1,Sim101,Sim,\n"
      "MES 06-26,Buy,2,7001.00,6/10/2026 9:31:00 AM,2,Entry,-,2,Entry,$1.24,1,FUND1,Live,\n"
      "MES 06-26,Sell,1,7002.00,6/10/2026 9:40:00 AM,3,Exit,-,3,Exit,$0.62,1,Sim101,Sim,\n"
      "MES 06-26,Sell,2,7000.00,6/10/2026 9:41:00 AM,4,Exit,-,4,Exit,$1.24,1,FUND1,Live,\n"
      "MNQ 06-26,Sell,1,21000.00,6/10/2026 9:50:00 AM,5,Entry,-,5,Entry,$0.52,1,FUND1,Live,\n";
  const std::string map = "{\"Sim101\":\"" + practice + "\",\"FUND1\":{\"new\":\"Funded 1\"}}";
  auto p = post_file(app, PREVIEW, file, {{"time_zone", "America/New_York"}, {"account_map", map}});
  ASSERT_EQ(p.status, 200) << p.raw;
  EXPECT_EQ(p.body["accounts"], Json::parse("[{\"mapped_to\":null,\"name\":\"FUND1\",\"trades\":1},"
                                            "{\"mapped_to\":\"" +
                                            practice + "\",\"name\":\"Sim101\",\"trades\":1}]"));
  ASSERT_EQ(p.body["open_positions"].size(), 1u);
  EXPECT_EQ(p.body["open_positions"][0]["account"], "FUND1");
  auto r = post_file(app, IMPORT, file, {{"time_zone", "America/New_York"}, {"account_map", map}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["imported"], 2);
  Json stored = rows(app,
                     "SELECT a.name, t.pnl FROM trades t JOIN accounts a ON a.id = t.account_id "
                     "JOIN imported_trades r ON r.trade_id = t.id AND r.account_id = t.account_id ORDER BY a.name");
  EXPECT_EQ(stored, Json::parse("[{\"name\":\"Funded 1\",\"pnl\":-12.48},{\"name\":\"Practice\",\"pnl\":8.76}]"));
  std::string funded = rows(app, "SELECT id FROM accounts WHERE name = 'Funded 1'")[0]["id"];

  // The next preview answers the mapping it remembers, and the zone.
  p = post_file(app, PREVIEW, file, {});
  EXPECT_EQ(p.body["accounts"], Json::parse("[{\"mapped_to\":\"" + funded +
                                            "\",\"name\":\"FUND1\",\"trades\":1},"
                                            "{\"mapped_to\":\"" +
                                            practice + "\",\"name\":\"Sim101\",\"trades\":1}]"));
  EXPECT_EQ(p.body["remembered_time_zone"], "America/New_York");
  EXPECT_EQ(p.body["format_label"], "NinjaTrader 8 Executions");
  EXPECT_EQ(p.body["zone_stated"], false);

  // What is remembered, and the records' peaks and instants, travel in the
  // export to another journal.
  const char* memory = "SELECT kind, scope, name, value FROM platform_memory ORDER BY kind, scope, name";
  const char* records = "SELECT fingerprint, peak_contracts, entry_utc, exit_utc FROM imported_trades ORDER BY 1";
  Json remembered = rows(app, memory), recorded = rows(app, records);
  ASSERT_EQ(remembered.size(), 3u);  // two accounts, one zone
  std::string doc = app.client().Get("/api/export")->body;
  TestApp second;
  httplib::MultipartFormDataItems items = {{"file", doc, "backup.kovra", "application/octet-stream"}};
  ASSERT_EQ(to_reply(second.client().Post("/api/import", items)).status, 200);
  EXPECT_EQ(rows(second, memory), remembered);
  EXPECT_EQ(rows(second, records), recorded);
}

TEST(PlatformImportRealFiles, SierraPricesTimesAHundredAreDividedOnceConfirmed) {
  TestApp app;
  const std::string file =
      "ActivityType\tDateTime\tSymbol\tBuySell\tFilledQuantity\tFillPrice\tOpenClose\tTradeAccount\n"
      "Fills\t2026-09-03 13:31:16.188840\tMESU6.CME\tBuy\t1\t768850.0000000\tOpen\tR1\n"
      "Fills\t2026-09-03 13:35:00.000000\tMESU6.CME\tSell\t1\t769000.0000000\tClose\tR1\n";
  // 7688.50 -> 7690.00: +1.50 x $5 = 7.50, no fees.
  auto p = post_file(app, PREVIEW, file, {});
  ASSERT_EQ(p.status, 200) << p.raw;
  EXPECT_EQ(p.body["price_scale"], Json({{"MES", 100}}));
  EXPECT_EQ(p.body["trades"][0]["entry_price"], 7688.5);
  EXPECT_EQ(p.body["trades"][0]["pnl"], 7.5);
  // Not confirmed: nothing of MES is stored, and the answer says why.
  auto r = post_file(app, IMPORT, file, {});
  EXPECT_EQ(r.body["imported"], 0);
  EXPECT_EQ(r.body["left_out"], Json::array({"MES: the prices divided by 100 need confirming (price_scale)."}));
  r = post_file(app, IMPORT, file, {{"price_scale", "{\"MES\":100}"}});
  EXPECT_EQ(r.body, Json({{"duplicates", 0}, {"imported", 1}, {"open_positions", 0}, {"skipped", 0}}));
  EXPECT_DOUBLE_EQ(journal_pnl(app), 7.5);
  // Remembered for the account: the next file imports without asking.
  const std::string next =
      "ActivityType\tDateTime\tSymbol\tBuySell\tFilledQuantity\tFillPrice\tOpenClose\tTradeAccount\n"
      "Fills\t2026-09-04 13:31:00.000000\tMESU6.CME\tSell\t1\t770000.0000000\tOpen\tR1\n"
      "Fills\t2026-09-04 13:32:00.000000\tMESU6.CME\tBuy\t1\t769925.0000000\tClose\tR1\n";
  // Short 7700.00 -> 7699.25: +0.75 x $5 = 3.75.
  r = post_file(app, IMPORT, next, {});
  EXPECT_EQ(r.body, Json({{"duplicates", 0}, {"imported", 1}, {"open_positions", 0}, {"skipped", 0}}));
  EXPECT_DOUBLE_EQ(journal_pnl(app), 11.25);
}

TEST(PlatformImportRealFiles, ABadLineLeavesOutItsContractOrIsSkippedWhenAsked) {
  TestApp app;
  // Fills: the MNQ exit cannot be read, so MNQ is left out; MES stands:
  // 7000 -> 7001.25: +1.25 x $5 = 6.25, fees 2 x 0.37 = 0.74, net 5.51.
  const std::string fills = fills_file({{1, "2026-06-10 13:31:00.000Z", true, 1, "21000.00"},
                                        {2, "2026-06-10 13:32:00.000Z", true, 1, "7000.00", "MESM6", "MES", "0.37"},
                                        {3, "2026-06-10 13:33:00.000Z", false, 1, "abc"},
                                        {4, "2026-06-10 13:34:00.000Z", false, 1, "7001.25", "MESM6", "MES", "0.37"}});
  auto p = post_file(app, PREVIEW, fills, {});
  ASSERT_EQ(p.status, 200) << p.raw;
  EXPECT_EQ(p.body["left_out"], Json::parse(R"([{"account":"LFE0001","contract":"M6","instrument":"MNQ","line":4,)"
                                            R"("message":"Line 4: The price \"abc\" is not a price."}])"));
  auto r = post_file(app, IMPORT, fills, {});
  EXPECT_EQ(r.body["imported"], 1);
  EXPECT_EQ(r.body["left_out"], Json::array({"LFE0001 MNQ M6: Line 4: The price \"abc\" is not a price."}));
  EXPECT_DOUBLE_EQ(journal_pnl(app), 5.51);

  // Performance: a row that cannot be read refuses the file until the user
  // agrees to skip it. Short 1 NQ 25271 -> 25266: +5 x $20 = 100.00; long 1
  // NQ 25270 -> 25271: +20.00; no fees.
  const std::string performance =
      "symbol,_priceFormat,_priceFormatType,_tickSize,buyFillId,sellFillId,qty,buyPrice,sellPrice,pnl,"
      "boughtTimestamp,soldTimestamp,duration\n"
      "NQH6,-2,0,0.25,1,2,1,25266.00,25271.00,$100.00,02/11/2026 16:10:55,02/11/2026 15:34:46,36min\n"
      "NQH6,-2,0,0.25,3,4,two,25270.00,25269.00,$(40.00),02/11/2026 16:20:00,02/11/2026 16:25:00,5min\n"
      "NQH6,-2,0,0.25,5,6,1,25270.00,25271.00,$20.00,02/11/2026 16:30:00,02/11/2026 16:31:00,1min\n";
  r = post_file(app, IMPORT, performance, {{"time_zone", "America/Chicago"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"],
            "Line 3: The quantity \"two\" is not a whole number of contracts. Nothing was imported: correct the line "
            "or skip it (skip_lines) and import again.");
  // Line 2 reads as it is: naming it too (a stale request) skips nothing
  // that can be read.
  r = post_file(app, IMPORT, performance, {{"time_zone", "America/Chicago"}, {"skip_lines", "2,3"}});
  EXPECT_EQ(r.body, Json({{"duplicates", 0}, {"imported", 2}, {"open_positions", 0}, {"skipped", 0}}));
  EXPECT_DOUBLE_EQ(journal_pnl(app), 125.51);  // 5.51 + 100.00 + 20.00
}

TEST(PlatformImportRealFiles, APriceThatCannotBeTheInstrumentsWaitsForConfirmation) {
  TestApp app;
  // An MNQ exit at -1: far below any MNQ price. Confirmed, it is a loss of
  // (-1 - 21000) x $2 = -42,002.00, fees 2 x 0.52 = 1.04, net -42,003.04.
  const std::string file = fills_file(
      {{1, "2026-06-10 13:31:00.000Z", true, 1, "21000.00"}, {2, "2026-06-10 13:32:00.000Z", false, 1, "-1"}});
  auto p = post_file(app, PREVIEW, file, {});
  ASSERT_EQ(p.status, 200) << p.raw;
  EXPECT_TRUE(p.body["trades"].empty());
  EXPECT_EQ(p.body["warnings"][0],
            Json::parse(R"({"kind":"price","line":3,"message":"The price -1 of MNQ is far outside its range )"
                        R"((2000 to 100000): confirm it to import it."})"));
  auto r = post_file(app, IMPORT, file, {});
  EXPECT_EQ(r.body["imported"], 0);
  EXPECT_EQ(r.body["left_out"].size(), 1u);
  r = post_file(app, IMPORT, file, {{"confirm_lines", "3"}});
  EXPECT_EQ(r.body["imported"], 1);
  EXPECT_DOUBLE_EQ(journal_pnl(app), -42003.04);
}

}  // namespace
}  // namespace kovra::test