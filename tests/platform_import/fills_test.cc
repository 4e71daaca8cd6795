// The fills of imported trades over HTTP: what the import keeps, the fills
// route, split and merge against hand-computed P&L, deleted trades that stay
// deleted, re-pricing after a fee profile, and a database of the layout
// before fills.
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

void exec(const TestApp& app, const std::string& sql) {
  auto db = get_db(app.ctx().db_path);
  db.exec(sql);
}

// The imported trades, oldest first, with their import records' figures.
Json trades_of(const TestApp& app) {
  return rows(app,
              "SELECT t.id, t.direction, t.entry_price, t.exit_price, t.contracts, t.pnl, t.notes, t.tags, "
              "r.gross_pnl, r.fees FROM trades t JOIN imported_trades r ON r.trade_id = t.id "
              "ORDER BY t.date, t.time, r.gross_pnl");
}

Json fills_of(const TestApp& app, const std::string& trade_id) {
  auto r = get_path(app, "/api/trades/" + trade_id + "/fills");
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.body;
}

// The money of a trade as the routes answer it.
struct Money {
  double gross, fees, pnl;
  int contracts;
  double entry, exit;
};

void expect_trade(const Json& t, const Money& m) {
  SCOPED_TRACE(t.dump());
  EXPECT_DOUBLE_EQ(t["gross_pnl"].get<double>(), m.gross);
  EXPECT_DOUBLE_EQ(t["fees"].get<double>(), m.fees);
  EXPECT_DOUBLE_EQ(t["pnl"].get<double>(), m.pnl);
  EXPECT_EQ(t["contracts"], m.contracts);
  EXPECT_DOUBLE_EQ(t["entry_price"].get<double>(), m.entry);
  EXPECT_DOUBLE_EQ(t["exit_price"].get<double>(), m.exit);
}

// MNQ: $2 a point; the file states $0.52 a fill.
TEST(Fills, TheImportKeepsEachTradesFillsAndTheRouteListsThem) {
  TestApp app;
  ASSERT_EQ(import_platform(app, fills_file(day_fills())).status, 200);
  Json trades = trades_of(app);
  ASSERT_EQ(trades.size(), 3u);
  Json first = fills_of(app, trades[0]["id"]);
  // Buy 2 @ 21000, sell 1 @ 21010, sell 1 @ 21020: lines 2-4 of the file.
  ASSERT_EQ(first["fills"].size(), 3u) << first.dump();
  EXPECT_EQ(first["max_position"], 2);
  const struct {
    const char* side;
    int qty;
    double price;
    int line;
    const char* time;
  } expected[] = {{"buy", 2, 21000.0, 2, "2026-06-10T13:31:00.000Z"},
                  {"sell", 1, 21010.0, 3, "2026-06-10T13:32:00.000Z"},
                  {"sell", 1, 21020.0, 4, "2026-06-10T13:33:00.000Z"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& f = first["fills"][i];
    SCOPED_TRACE(f.dump());
    EXPECT_EQ(f["side"], expected[i].side);
    EXPECT_EQ(f["quantity"], expected[i].qty);
    EXPECT_DOUBLE_EQ(f["price"].get<double>(), expected[i].price);
    EXPECT_DOUBLE_EQ(f["fees"].get<double>(), 0.52);
    EXPECT_EQ(f["line"], expected[i].line);
    EXPECT_EQ(f["time"], expected[i].time);
  }
  // Every fill of the file that made a closed trade is stored once: 7 of 8
  // (the last opens a position the file leaves open).
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n, COUNT(DISTINCT import_id) AS imports FROM fills")[0],
            Json({{"n", 7}, {"imports", 1}}));

  // A trade entered by hand has none; an unknown trade is 404.
  auto hand = app.client().Post("/api/trades", "date=2026-06-10&model_type=reversal&direction=long&pnl=5",
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(hand && hand->status == 201) << (hand ? hand->body : "");
  std::string hand_id = parse_json(hand->body)["id"];
  EXPECT_EQ(fills_of(app, hand_id), Json({{"fills", Json::array()}, {"max_position", 0}}));
  // The listing gives an imported trade's gross and fees (60.00 and 1.56), a
  // hand-entered one's neither.
  for (const Json& t : get_path(app, "/api/trades").body) {
    if (t["id"] == hand_id) {
      EXPECT_FALSE(t.contains("gross_pnl") || t.contains("fees")) << t.dump();
    } else if (t["id"] == trades[0]["id"]) {
      EXPECT_EQ(t["gross_pnl"], 60.0);
      EXPECT_EQ(t["fees"], 1.56);
    }
  }
  EXPECT_EQ(get_path(app, "/api/trades/" + new_uuid() + "/fills").status, 404);
  EXPECT_EQ(get_path(app, "/api/trades/nope/fills").status, 400);
}

Reply split(const TestApp& app, const std::string& trade_id, const std::string& fill_id) {
  return send_json_body(app, "POST", "/api/trades/" + trade_id + "/split", {{"after_fill", fill_id}});
}

Reply merge(const TestApp& app, const std::vector<std::string>& ids) {
  return send_json_body(app, "POST", "/api/trades/merge", {{"ids", ids}});
}

// Split mid-position, merge of the two partials back, split at a flat
// moment of a merged trade; every figure by hand (MNQ $2/pt, $0.52 a fill).
TEST(Fills, SplitAndMergeDeriveTradesFromTheirFills) {
  TestApp app;
  // Two trades: buy 1 @ 21000, sell 1 @ 21010; buy 1 @ 21005, sell 1 @ 21025.
  std::vector<Fill> flat_twice = {{201, "2026-06-11 13:31:00.000Z", true, 1, "21000.00"},
                                  {202, "2026-06-11 13:32:00.000Z", false, 1, "21010.00"},
                                  {203, "2026-06-11 13:40:00.000Z", true, 1, "21005.00"},
                                  {204, "2026-06-11 13:45:00.000Z", false, 1, "21025.00"}};
  auto both = day_fills();
  both.pop_back();  // the position left open
  both.insert(both.end(), flat_twice.begin(), flat_twice.end());
  ASSERT_EQ(import_platform(app, fills_file(both)).status, 200);
  Json trades = trades_of(app);
  ASSERT_EQ(trades.size(), 5u);
  std::string scale_out = trades[0]["id"];
  exec(app, "UPDATE trades SET notes = 'first', tags = 'A+' WHERE id = '" + scale_out + "'");

  // The scale-out (buy 2 @ 21000, sell 1 @ 21010, sell 1 @ 21020) cut after
  // the first sale: one contract is carried over at 21010.
  //   first:  (21010 - 21000) x 2 x $2 = $40 gross; fees 2 x 0.52 = 1.04; net 38.96
  //   second: (21020 - 21010) x 1 x $2 = $20 gross; fees 0.52; net 19.48
  // Together $60 gross, $1.56 fees, as before the cut.
  Json fills = fills_of(app, scale_out)["fills"];
  // Asked first what it would do, it answers the same and writes nothing.
  std::string stored = rows(app, "SELECT * FROM trades ORDER BY id").dump() + rows(app, "SELECT * FROM fills").dump();
  auto shown = send_json_body(app, "POST", "/api/trades/" + scale_out + "/split",
                              {{"after_fill", fills[1]["id"]}, {"preview", true}});
  ASSERT_EQ(shown.status, 200) << shown.raw;
  expect_trade(shown.body["trades"][1], {20.0, 0.52, 19.48, 1, 21010.0, 21020.0});
  EXPECT_EQ(rows(app, "SELECT * FROM trades ORDER BY id").dump() + rows(app, "SELECT * FROM fills").dump(), stored);
  auto r = split(app, scale_out, fills[1]["id"]);
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(r.body["trades"].size(), 2u);
  expect_trade(r.body["trades"][0], {40.0, 1.04, 38.96, 2, 21000.0, 21010.0});
  expect_trade(r.body["trades"][1], {20.0, 0.52, 19.48, 1, 21010.0, 21020.0});
  EXPECT_EQ(r.body["trades"][0]["id"], scale_out);
  EXPECT_EQ(r.body["trades"][0]["notes"], "first");
  EXPECT_EQ(r.body["trades"][1]["notes"], "");
  std::string second = r.body["trades"][1]["id"];
  Json second_fills = fills_of(app, second);
  ASSERT_EQ(second_fills["fills"].size(), 2u);
  // The carried contract opens the second trade; it has no line of the file.
  EXPECT_EQ(second_fills["fills"][0]["side"], "buy");
  EXPECT_EQ(second_fills["fills"][0]["line"], nullptr);
  EXPECT_DOUBLE_EQ(second_fills["fills"][0]["price"].get<double>(), 21010.0);
  EXPECT_DOUBLE_EQ(second_fills["fills"][0]["fees"].get<double>(), 0.0);
  EXPECT_EQ(fills_of(app, scale_out)["max_position"], 2);
  EXPECT_EQ(fills_of(app, scale_out)["trade"]["gross_pnl"], 40.0);

  // Merged back, the carried pair goes: the trade of the file again,
  // $60 gross, $1.56 fees, net 58.44, exit (21010 + 21020) / 2 = 21015.
  exec(app, "UPDATE trades SET notes = 'second note', tags = 'late, a+' WHERE id = '" + second + "'");
  r = merge(app, {second, scale_out});
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(r.body["trades"].size(), 1u);
  expect_trade(r.body["trades"][0], {60.0, 1.56, 58.44, 2, 21000.0, 21015.0});
  EXPECT_EQ(r.body["trades"][0]["id"], scale_out);  // the earliest is kept
  EXPECT_EQ(r.body["trades"][0]["notes"], "first\n\nsecond note");
  EXPECT_EQ(r.body["trades"][0]["tags"], "A+, late");
  EXPECT_EQ(fills_of(app, scale_out)["fills"].size(), 3u);
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n FROM trades WHERE id = '" + second + "'")[0]["n"], 0);
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n FROM fills WHERE line IS NULL")[0]["n"], 0);

  // The two flat trades joined: entries 21000 and 21005, exits 21010 and
  // 21025: gross (10 + 20) x $2 = $60, fees 4 x 0.52 = 2.08, net 57.92,
  // entry 21002.5, exit 21017.5; two contracts entered, one held at most
  // ((21017.5 - 21002.5) x 2 x $2 = $60).
  trades = trades_of(app);
  ASSERT_EQ(trades.size(), 5u);
  std::string a = trades[3]["id"], b = trades[4]["id"];
  r = merge(app, {a, b});
  ASSERT_EQ(r.status, 200) << r.raw;
  expect_trade(r.body["trades"][0], {60.0, 2.08, 57.92, 2, 21002.5, 21017.5});
  EXPECT_EQ(fills_of(app, a)["max_position"], 1);
  // Cut again where it was flat (after the second fill): nothing carried.
  //   first:  (21010 - 21000) x $2 = $20; fees 1.04; net 18.96
  //   second: (21025 - 21005) x $2 = $40; fees 1.04; net 38.96
  Json joined = fills_of(app, a)["fills"];
  ASSERT_EQ(joined.size(), 4u);
  r = split(app, a, joined[1]["id"]);
  ASSERT_EQ(r.status, 200) << r.raw;
  expect_trade(r.body["trades"][0], {20.0, 1.04, 18.96, 1, 21000.0, 21010.0});
  expect_trade(r.body["trades"][1], {40.0, 1.04, 38.96, 1, 21005.0, 21025.0});
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n FROM fills WHERE line IS NULL")[0]["n"], 0);

  // The file imported again adds nothing: every trade of it is known, cut
  // or joined.
  EXPECT_EQ(import_platform(app, fills_file(both)).body["imported"], 0);
}

TEST(Fills, SplitAndMergeRefuseWhatTheFillsCannotMake) {
  TestApp app;
  ASSERT_EQ(import_platform(app, fills_file(day_fills())).status, 200);
  Json trades = trades_of(app);
  std::string long_trade = trades[0]["id"], short_trade = trades[1]["id"];
  Json fills = fills_of(app, long_trade)["fills"];
  auto hand = app.client().Post("/api/trades", "date=2026-06-10&model_type=reversal&direction=long&pnl=5",
                                "application/x-www-form-urlencoded");
  std::string hand_id = parse_json(hand->body)["id"];
  std::string before = rows(app, "SELECT * FROM trades ORDER BY id").dump() + rows(app, "SELECT * FROM fills").dump();
  const struct {
    const char* what;
    Reply reply;
    int status;
  } cases[] = {
      {"split without fills", split(app, hand_id, fills[0]["id"]), 400},
      {"split after the last fill", split(app, long_trade, fills[2]["id"]), 400},
      {"split after another trade's fill", split(app, short_trade, fills[0]["id"]), 400},
      {"split after no fill id", split(app, long_trade, "x"), 400},
      {"split of an unknown trade", split(app, new_uuid(), fills[0]["id"]), 404},
      {"merge of one", merge(app, {long_trade}), 400},
      {"merge of a trade twice", merge(app, {long_trade, long_trade}), 400},
      {"merge with a hand-entered trade", merge(app, {long_trade, hand_id}), 400},
      {"merge of a long and a short", merge(app, {long_trade, short_trade}), 400},
      {"merge with an unknown trade", merge(app, {long_trade, new_uuid()}), 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.raw;
    EXPECT_TRUE(c.reply.body.contains("error")) << c.what;
  }
  EXPECT_EQ(rows(app, "SELECT * FROM trades ORDER BY id").dump() + rows(app, "SELECT * FROM fills").dump(), before);
}

TEST(Fills, ADeletedTradeStaysDeletedUntilBroughtBack) {
  TestApp app;
  std::string file = fills_file(day_fills());
  ASSERT_EQ(import_platform(app, file).status, 200);
  Json trades = trades_of(app);
  std::string gone = trades[1]["id"];
  ASSERT_EQ(app.client().Delete("/api/trades/" + gone)->status, 200);

  auto p = preview(app, file);
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.raw, to_response_json(p.body) + "\n");
  std::string fingerprint;
  for (const auto& t : p.body["trades"]) {
    bool is_gone = t["direction"] == "short";
    EXPECT_EQ(t["deleted_earlier"], is_gone) << t.dump();
    EXPECT_EQ(t["duplicate"], !is_gone) << t.dump();
    if (is_gone) fingerprint = t["fingerprint"];
  }
  auto again = import_platform(app, file);
  EXPECT_EQ(again.body,
            Json({{"deleted_earlier", 1}, {"duplicates", 2}, {"imported", 0}, {"open_positions", 1}, {"skipped", 0}}));
  // Asked to, the import brings it back with its fills, and it is an
  // ordinary imported trade again.
  auto back = import_platform(app, file, {{"model_type", "reversal"}, {"bring_back", fingerprint}});
  EXPECT_EQ(back.body, Json({{"duplicates", 2}, {"imported", 1}, {"open_positions", 1}, {"skipped", 0}}));
  trades = trades_of(app);
  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(fills_of(app, trades[1]["id"])["fills"].size(), 2u);
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n FROM retired_imports")[0]["n"], 0);
  EXPECT_EQ(import_platform(app, file).body["duplicates"], 3);
}

// The file states no fees; the account had no fee profile at the import.
// Gross: $60, $20, -$60. With $0.87 per side per contract the trades pay
// 4, 2 and 6 sides: 3.48, 1.74 and 5.22, so the nets become 56.52, 18.26
// and -65.22: from 20.00 in all to 9.56 (20 - 10.44).
TEST(Fills, RepricingAfterAFeeProfileChangesOnlyImportedTrades) {
  TestApp app;
  auto fills = day_fills();
  for (auto& f : fills) f.commission = "";
  ASSERT_EQ(import_platform(app, fills_file(fills)).status, 200);
  std::string account;
  {
    auto db = get_db(app.ctx().db_path);
    account = *get_active_account_id(db);
  }
  auto hand =
      app.client().Post("/api/trades", "date=2026-06-10&model_type=reversal&direction=long&instrument=MNQ&pnl=5",
                        "application/x-www-form-urlencoded");
  ASSERT_TRUE(hand && hand->status == 201);
  ASSERT_EQ(send_json_body(app, "PUT", "/api/accounts/" + account + "/fees",
                           {{"fees", {{{"root", "MNQ"}, {"fee_per_side", 0.87}}}}})
                .status,
            200);
  Json expected = {{"pnl_after", 9.56}, {"pnl_before", 20.0}, {"repriced", 3}};
  auto shown = send_json_body(app, "POST", "/api/platform-import/reprice",
                              {{"account_id", account}, {"root", "MNQ"}, {"preview", true}});
  EXPECT_EQ(shown.body, expected) << shown.raw;
  EXPECT_EQ(rows(app, "SELECT SUM(pnl) AS p FROM trades")[0]["p"], 25.0);  // nothing written

  auto done = send_json_body(app, "POST", "/api/platform-import/reprice", {{"account_id", account}, {"root", "MNQ"}});
  EXPECT_EQ(done.body, expected) << done.raw;
  Json trades = trades_of(app);
  ASSERT_EQ(trades.size(), 3u);
  const double nets[] = {56.52, 18.26, -65.22}, fees[] = {3.48, 1.74, 5.22};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(trades[i]["pnl"].get<double>(), nets[i]) << trades[i].dump();
    EXPECT_DOUBLE_EQ(trades[i]["fees"].get<double>(), fees[i]) << trades[i].dump();
  }
  EXPECT_EQ(rows(app, "SELECT pnl FROM trades WHERE id NOT IN (SELECT trade_id FROM imported_trades)"),
            Json::parse(R"([{"pnl": 5.0}])"));
  // Once priced, again changes nothing.
  EXPECT_EQ(send_json_body(app, "POST", "/api/platform-import/reprice", {{"account_id", account}, {"root", "MNQ"}})
                .body["repriced"],
            0);
  for (const auto& [body, status] : std::vector<std::pair<Json, int>>{
           {{{"root", "MNQ"}}, 400},
           {{{"account_id", account}, {"root", "M N Q"}}, 400},
           {{{"account_id", account}}, 400},
           {{{"account_id", account}, {"root", "MNQ"}, {"preview", "yes"}}, 400},
           {{{"account_id", new_uuid()}, {"root", "MNQ"}}, 404},
       }) {
    EXPECT_EQ(send_json_body(app, "POST", "/api/platform-import/reprice", body).status, status) << body.dump();
  }
}

// Fills (carried ones too) and deleted fingerprints go through an export
// into a new program unchanged; a second import of it adds nothing.
TEST(Fills, ExportIntoAFreshProgramKeepsFillsAndDeletedTrades) {
  const std::string tables =
      "SELECT 'fill', id, trade_id, account_id, import_id, platform, platform_account, instrument, contract, side, "
      "quantity, price, time_utc, file_time, fees, fees_from_file, line, seq FROM fills UNION ALL "
      "SELECT 'retired', account_id, fingerprint, state, trade_id, '', '', '', '', '', 0, 0, '', '', 0, 0, 0, 0 "
      "FROM retired_imports UNION ALL SELECT 'excursion', trade_id, mae, mfe, etd, '', '', '', '', '', 0, 0, '', "
      "'', 0, 0, 0, 0 FROM trade_excursions UNION ALL SELECT 'trade', id, date, time, direction, contracts, '', '', "
      "'', '', 0, "
      "entry_price, exit_price, '', pnl, 0, 0, 0 FROM trades ORDER BY 1, 2, 3";
  std::string doc;
  Json before;
  {
    TestApp first;
    ASSERT_EQ(import_platform(first,
                              "Trade number,Instrument,Account,Strategy,Market pos.,Qty,Entry price,Exit price,"
                              "Entry time,Exit time,Entry name,Exit name,Profit,Cum. net profit,Commission,MAE,MFE,"
                              "ETD,Bars,\n1,MES 09-26,SIM101,S,Short,1,7427.50,7423.50,7/28/2026 9:45:17 AM,"
                              "7/28/2026 9:46:05 AM,Entry,Target2,$20.00,$20.00,$0.00,$8.75,$21.25,$1.25,0,\n")
                  .status,
              200);
    ASSERT_EQ(import_platform(first, fills_file(day_fills())).status, 200);
    Json trades = trades_of(first);
    Json fills = fills_of(first, trades[0]["id"])["fills"];
    ASSERT_EQ(split(first, trades[0]["id"], fills[1]["id"]).status, 200);
    ASSERT_EQ(first.client().Delete("/api/trades/" + trades[2]["id"].get<std::string>())->status, 200);
    before = rows(first, tables);
    doc = first.client().Get("/api/export")->body;
  }
  Json parsed = parse_json(doc);
  EXPECT_EQ(parsed["fills"].size(), 9u);  // 5 of the two trades left, 2 carried, 2 of the NinjaTrader row
  EXPECT_EQ(parsed["trade_excursions"].size(), 1u);
  EXPECT_EQ(parsed["retired_imports"].size(), 1u);
  TestApp second;
  for (int i = 0; i < 2; ++i) {
    httplib::MultipartFormDataItems items = {{"file", doc, "backup.kovra", "application/octet-stream"}};
    ASSERT_EQ(second.client().Post("/api/restore", items)->status, 200);
  }
  EXPECT_EQ(rows(second, tables), before);
  EXPECT_EQ(import_platform(second, fills_file(day_fills())).body["deleted_earlier"], 1);
}

// NinjaTrader Trades with MAE, MFE and ETD in dollars (MES $5 a point, no
// fees): a short kept $20.00 of $21.25 (94%), a long lost $20.00 after
// having been $5.00 ahead (below 0%); a hand-entered trade has none.
TEST(Fills, ExcursionsFromTheFileAreKeptShownAndReported) {
  TestApp app;
  const std::string file =
      "Trade number,Instrument,Account,Strategy,Market pos.,Qty,Entry price,Exit price,Entry time,Exit time,"
      "Entry name,Exit name,Profit,Cum. net profit,Commission,MAE,MFE,ETD,Bars,\n"
      "1,MES 09-26,SIM101,S,Short,1,7427.50,7423.50,7/28/2026 9:45:17 AM,7/28/2026 9:46:05 AM,Entry,Target2,"
      "$20.00,$20.00,$0.00,$8.75,$21.25,$1.25,0,\n"
      "2,MES 09-26,SIM101,S,Long,2,7430.00,7428.00,7/28/2026 10:00:00 AM,7/28/2026 10:05:00 AM,Entry,Stop1,"
      "($20.00),$0.00,$0.00,$25.00,$5.00,$25.00,0,\n";
  ASSERT_EQ(import_platform(app, file).status, 200);
  auto hand = app.client().Post("/api/trades", "date=2026-07-28&model_type=reversal&direction=long&pnl=5",
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(hand && hand->status == 201);
  Json trades = trades_of(app);
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(fills_of(app, trades[0]["id"])["excursions"], Json({{"etd", 1.25}, {"mae", 8.75}, {"mfe", 21.25}}));
  EXPECT_EQ(fills_of(app, trades[1]["id"])["excursions"], Json({{"etd", 25.0}, {"mae", 25.0}, {"mfe", 5.0}}));

  auto report = get_path(app, "/api/reports?group=exit_efficiency");
  ASSERT_EQ(report.status, 200) << report.raw;
  EXPECT_EQ(report.body["without_excursions"], 1);
  ASSERT_EQ(report.body["rows"].size(), 2u) << report.raw;
  EXPECT_EQ(report.body["rows"][0]["key"], "below 0%");
  EXPECT_EQ(report.body["rows"][0]["net_pnl"], -20.0);
  EXPECT_EQ(report.body["rows"][1]["key"], "75% to 100%");
  EXPECT_EQ(report.body["rows"][1]["net_pnl"], 20.0);
  // The row opens its trades in the Journal.
  auto listed = get_path(app, "/api/trades?group=exit_efficiency&key=75%25%20to%20100%25");
  ASSERT_EQ(listed.body.size(), 1u) << listed.raw;
  EXPECT_EQ(listed.body[0]["id"], trades[0]["id"]);
  // Split, the trade is no longer the one the file measured.
  Json fills = fills_of(app, trades[1]["id"])["fills"];
  ASSERT_EQ(split(app, trades[1]["id"], fills[0]["id"]).status, 200);
  EXPECT_FALSE(fills_of(app, trades[1]["id"]).contains("excursions"));
}

// A journal written before fills were kept: its imported trades list and
// answer no fills; split refuses them.
TEST(Fills, AnEarlierLayoutKeepsItsImportedTradesWithoutFills) {
  TempDir dir;
  std::string trade_id;
  {
    TestApp app(dir.path(), false);
    ASSERT_EQ(import_platform(app, fills_file(day_fills())).status, 200);
    trade_id = trades_of(app)[0]["id"];
    exec(app, "DROP TABLE fills; DROP TABLE retired_imports; DELETE FROM schema_migrations WHERE version IN (11, 12)");
  }
  TestApp app(dir.path(), false);
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n FROM fills")[0]["n"], 0);
  EXPECT_EQ(get_path(app, "/api/trades").body.size(), 3u);
  Json old = fills_of(app, trade_id);
  EXPECT_EQ(old["fills"], Json::array());
  EXPECT_EQ(old["max_position"], 0);
  EXPECT_EQ(old["trade"]["gross_pnl"], 60.0);  // the import's own figures still show
  EXPECT_EQ(split(app, trade_id, new_uuid()).status, 400);
  // Deleting one of them still keeps it deleted for the next import.
  ASSERT_EQ(app.client().Delete("/api/trades/" + trade_id)->status, 200);
  EXPECT_EQ(import_platform(app, fills_file(day_fills())).body["deleted_earlier"], 1);
}

}  // namespace
}  // namespace kovra::test
