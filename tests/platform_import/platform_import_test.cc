// The platform-import routes, black-box over HTTP against a real server:
// preview, import, duplicates on re-import and overlap, refusals that store
// nothing, unknown instruments, fee profiles, statistics equal to the same
// trades entered by hand, and the tables' way through export and import.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include "common/values.h"
#include "http/raw_http.h"
#include "platform_import/platform_fixture.h"
#include "store/store.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives preview and import of platform files over HTTP, then looks into the database to see what
// the server really stored. Each test starts its own TestApp, so it begins with no trades and with
// no finished backups. The usual path is a file made from day_fills, a preview whose answer serves
// as the reference, an import, and then SQL through this helper, which reads the first column of
// the first row, or through rows. Tests of refusals end by checking that no trade row, backup or
// temporary upload was left behind.
long long count(const TestApp& app, const std::string& sql) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, sql);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// Each row becomes an object keyed by column name, so a join of two tables that share a column
// name needs an alias to show both values.
Json rows(const TestApp& app, const std::string& sql) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, sql);
  return rows_to_list(q);
}

// Needs an active account to exist. A fresh TestApp already has one: tests below call this before
// they send a request.
std::string active_account(const TestApp& app) {
  auto db = get_db(app.ctx().db_path);
  return *get_active_account_id(db);
}

// Signals are folded by the backup thread; with it idle before, the count
// of finished backups after a short wait shows whether one was posted.
void expect_backups(const TestApp& app, std::uint64_t n, const std::string& what) {
  // For n of 0 there is no finished backup to wait for, so only the idle wait below applies.
  if (n) {
    EXPECT_TRUE(app.wait_backups(n)) << what;
  }
  EXPECT_TRUE(app.wait_backups_idle()) << what;
  // n is the total since the app started, not the number the last step added: the import test
  // expects 1, still 1 after a re-import, then 2. Testing for equality after the idle wait also
  // catches one backup too many.
  EXPECT_EQ(app.backups_done(), n) << what;
}

// "YYYY-MM-DD" and "HH:MM" of a UTC instant in the computer's zone.
std::pair<std::string, std::string> local_of(const std::string& utc) {
  // Zeroed first, since strptime sets only the fields its format names.
  std::tm tm{};
  strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // timegm takes the fields as UTC, and localtime_r then overwrites them with the same instant in
  // the local zone. The date can move with the hour: 23:30 UTC on 10 June is 01:30 on 11 June in
  // Berlin. This way the expected values fit whatever zone the tests run in.
  std::time_t t = timegm(&tm);
  localtime_r(&t, &tm);
  char d[16], h[8];
  std::strftime(d, sizeof d, "%Y-%m-%d", &tm);
  std::strftime(h, sizeof h, "%H:%M", &tm);
  return {d, h};
}

// The temporary files left in the data folder. The frame removes a
// request's upload after its answer is on the way, so the answer can come
// a moment before the file goes: they are read until none is left or a
// few seconds have passed.
std::vector<std::string> upload_leftovers(const TestApp& app) {
  std::vector<std::string> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    // Emptied on each pass, so the result is what the last listing found and not a sum of all of
    // them.
    out.clear();
    for (const auto& e : fs::directory_iterator(app.ctx().data_dir)) {
      std::string name = e.path().filename().string();
      if (name.ends_with(".tmp")) out.push_back(name);
    }
    // An empty listing skips the sleep and ends the loop at once. Names still there at the
    // deadline are returned, so a failed comparison prints them.
    if (!out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (!out.empty() && std::chrono::steady_clock::now() < deadline);
  return out;
}

TEST(PlatformImport, PreviewShowsTheRoundTripsAndWritesNothing) {
  TestApp app;
  auto r = preview(app, fills_file(day_fills()));
  ASSERT_EQ(r.status, 200) << r.raw;
  // The answer is written as text, not through the JSON writer: it must be
  // exactly what that writer makes of it (sorted keys, its number forms).
  EXPECT_EQ(r.raw, to_response_json(r.body) + "\n");
  EXPECT_EQ(r.body["format"], "tradovate-fills");
  const Json& trades = r.body["trades"];
  // Stops the test on a wrong count, because the loop below indexes three trades.
  ASSERT_EQ(trades.size(), 3u) << r.raw;
  struct Expected {
    const char* direction;
    const char* entry_utc;
    const char* exit_utc;
    int contracts;
    double entry, exit, gross;
  };
  // The first trade buys 2 at 21000 and sells one at 21010 and one at 21020, so its exit price is
  // the mean, 21015, and its exit time that of the second sale. A point of MNQ is worth 2 dollars:
  // (10 + 20) x 2 = 60. The short gains 10 points for 20, and the last long loses 10 points on 3
  // contracts for -60.
  const Expected expected[] = {
      {"long", "2026-06-10 13:31:00", "2026-06-10 13:33:00", 2, 21000.0, 21015.0, 60.0},  // scale-out
      {"short", "2026-06-10 14:00:00", "2026-06-10 14:05:30", 1, 21050.25, 21040.25, 20.0},
      {"long", "2026-06-10 15:00:00", "2026-06-10 15:10:00", 3, 21100.0, 21090.0, -60.0},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& t = trades[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(t.dump());
    EXPECT_EQ(t["instrument"], "MNQ");
    // The file says MNQM6; the root MNQ is split off as the instrument and M6 remains.
    EXPECT_EQ(t["contract"], "M6");
    EXPECT_EQ(t["direction"], e.direction);
    // The answer gives local times without seconds, so the exit at 14:05:30 UTC is expected as the
    // local form of 14:05.
    auto [date, time] = local_of(e.entry_utc);
    auto [exit_date, exit_time] = local_of(e.exit_utc);
    EXPECT_EQ(t["date"], date);
    EXPECT_EQ(t["time"], time);
    EXPECT_EQ(t["exit_date"], exit_date);
    EXPECT_EQ(t["exit_time"], exit_time);
    EXPECT_EQ(t["contracts"], e.contracts);
    // Prices stay decimals even when whole (21000.0), counts are integers.
    EXPECT_TRUE(t["entry_price"].is_number_float() && t["gross_pnl"].is_number_float());
    EXPECT_TRUE(t["contracts"].is_number_integer());
    EXPECT_DOUBLE_EQ(t["entry_price"].get<double>(), e.entry);
    EXPECT_DOUBLE_EQ(t["exit_price"].get<double>(), e.exit);
    EXPECT_DOUBLE_EQ(t["gross_pnl"].get<double>(), e.gross);
    // The amount of the fee is not pinned down here. The net P&L below is worked out from whatever
    // fee the answer gives, rounded to cents.
    EXPECT_GT(t["fees"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(t["pnl"].get<double>(), round_to(e.gross - t["fees"].get<double>(), 2));
    EXPECT_FALSE(t["fingerprint"].get<std::string>().empty());
    EXPECT_EQ(t["duplicate"], false);
  }
  // The last buy, 1 contract at 19:00, has no sale after it and so is reported apart from the
  // trades.
  ASSERT_EQ(r.body["open_positions"].size(), 1u);
  EXPECT_EQ(r.body["open_positions"][0]["direction"], "long");
  EXPECT_EQ(r.body["open_positions"][0]["contracts"], 1);
  EXPECT_EQ(r.body["unknown_instruments"], Json::array());
  EXPECT_EQ(r.body["warnings"], Json::array());

  // A trade, a row that links it to its file, a finished backup or a kept upload would each show
  // that the preview had left something behind.
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM trades"), 0);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM imported_trades"), 0);
  expect_backups(app, 0, "preview");
  EXPECT_EQ(upload_leftovers(app), std::vector<std::string>{});
}

TEST(PlatformImport, ImportStoresNewTradesOnceAndReimportsFindThemAll) {
  TestApp app;
  std::string file = fills_file(day_fills());
  // Taken before the import, this preview is the reference the stored rows are compared with.
  auto before = preview(app, file);
  ASSERT_EQ(before.status, 200);

  auto r = import_platform(app, file, {{"model_type", "reversal"}, {"tags", "tradovate, A+"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, Json({{"duplicates", 0}, {"imported", 3}, {"open_positions", 1}, {"skipped", 0}}));
  expect_backups(app, 1, "first import");

  // Ordinary trades: the active account, entry date and time, an outcome by
  // the sign of the net P&L.
  Json stored = rows(app,
                     "SELECT t.date, t.time, t.instrument, t.model_type, t.direction, t.entry_price, t.exit_price, "
                     "t.risk_amount, t.pnl, t.contracts, t.outcome, t.notes, t.tags, t.account_id, r.platform, "
                     "r.contract, r.exit_date, r.exit_time, r.gross_pnl, r.fees, r.fingerprint, r.account_id AS ra "
                     "FROM trades t JOIN imported_trades r ON r.trade_id = t.id ORDER BY t.date, t.time");
  // The three entries fall in different minutes, so ordering by date and time gives the order of
  // the preview, and index i means the same trade in both lists.
  ASSERT_EQ(stored.size(), 3u);
  std::string account = active_account(app);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& s = stored[i];
    const Json& p = before.body["trades"][i];
    SCOPED_TRACE(s.dump());
    // The selected columns carry the names of the preview's fields, so one key reads both sides.
    // What the preview promised has to be exactly what was stored.
    for (const char* k : {"date", "time", "instrument", "direction", "entry_price", "exit_price", "pnl", "contracts",
                          "exit_date", "exit_time", "gross_pnl", "fees", "fingerprint", "contract"})
      EXPECT_EQ(s[k], p[k]) << k;
    EXPECT_EQ(s["model_type"], "reversal");
    // The fills layout has no column for the planned risk, so it is stored as 0.
    EXPECT_EQ(s["risk_amount"], 0.0);
    // The sign is taken after fees. None of these three trades nets exactly zero, so two outcomes
    // are enough here.
    EXPECT_EQ(s["outcome"], p["pnl"].get<double>() > 0 ? "win" : "loss");
    EXPECT_EQ(s["notes"], "");
    EXPECT_EQ(s["tags"], "tradovate, A+");
    EXPECT_EQ(s["account_id"], account);
    EXPECT_EQ(s["ra"], account);
    EXPECT_EQ(s["platform"], "tradovate-fills");
  }
  Json listed = get_path(app, "/api/trades").body;
  EXPECT_EQ(listed.size(), 3u);

  // The same file again: every trade is already there, nothing is stored.
  auto again = preview(app, file);
  for (const auto& t : again.body["trades"]) EXPECT_EQ(t["duplicate"], true) << t.dump();
  // The first import set tags and this one sends none, yet all three trades are found: tags play
  // no part in the match.
  EXPECT_EQ(import_platform(app, file).body,
            Json({{"duplicates", 3}, {"imported", 0}, {"open_positions", 1}, {"skipped", 0}}));
  // The total is still 1, since an import that stores nothing posts no backup.
  expect_backups(app, 1, "re-import");

  // A later export that overlaps: only the trade it adds is new.
  auto longer = day_fills();
  // This sale closes the long opened at 19:00, so the longer file holds four round trips and no
  // open position.
  longer.push_back({109, "2026-06-10 19:30:00.000Z", false, 1, "21210.00"});
  auto overlap = preview(app, fills_file(longer));
  ASSERT_EQ(overlap.body["trades"].size(), 4u);
  EXPECT_EQ(overlap.body["trades"][3]["duplicate"], false);
  EXPECT_EQ(import_platform(app, fills_file(longer)).body,
            Json({{"duplicates", 3}, {"imported", 1}, {"open_positions", 0}, {"skipped", 0}}));
  expect_backups(app, 2, "overlap");

  // Fingerprints are per account: another account takes the file whole.
  auto other = send_json_body(app, "POST", "/api/accounts", {{"name", "Second"}});
  ASSERT_EQ(other.status, 201) << other.raw;
  std::string second = other.body["id"];
  EXPECT_EQ(import_platform(app, file, {{"model_type", "continuation"}, {"account_id", second}}).body,
            Json({{"duplicates", 0}, {"imported", 3}, {"open_positions", 1}, {"skipped", 0}}));
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM trades WHERE account_id = '" + second + "'"), 3);
}

// A file without a zone is read in the zone the user picks; the trade keeps
// its entry in the computer's local time.
TEST(PlatformImport, TheChosenZoneAppliesToAFileWithoutOne) {
  TestApp app;
  const std::string file =
      "Trade number,Instrument,Account,Strategy,Market pos.,Qty,Entry price,Exit price,Entry time,Exit time,"
      "Entry name,Exit name,Profit,Cum. net profit,Commission,Clearing Fee,Exchange Fee,IP Fee,NFA Fee,MAE,MFE,ETD,"
      "Bars,\r\n"
      "1,MES 09-26,SIM101,ATM Strategy,Short,1,7427.50,7423.50,7/28/2026 9:45:17 AM,7/28/2026 9:46:05 AM,Entry,"
      "Target2,$20.00,$20.00,$0.00,$0.00,$0.00,$0.00,$0.00,$8.75,$21.25,$1.25,0,\r\n";
  // Counts minutes as though the local date and time were UTC. Only differences between two
  // results mean anything; the date is included so that they stay right when the two entries fall
  // on different days.
  auto minutes = [](const Json& t) {
    std::tm tm{};
    std::string text = t["date"].get<std::string>() + " " + t["time"].get<std::string>();
    strptime(text.c_str(), "%Y-%m-%d %H:%M", &tm);
    return timegm(&tm) / 60;
  };
  // The format is named here but left to be detected in the Berlin request, and the file has to be
  // read both ways.
  auto york = preview(app, file, {{"time_zone", "America/New_York"}, {"format", "ninjatrader-trades"}});
  auto berlin = preview(app, file, {{"time_zone", "Europe/Berlin"}});
  ASSERT_EQ(york.status, 200) << york.raw;
  ASSERT_EQ(berlin.status, 200) << berlin.raw;
  EXPECT_EQ(york.body["format"], "ninjatrader-trades");
  ASSERT_EQ(york.body["trades"].size(), 1u);
  // 9:45 in New York comes six hours after 9:45 in Berlin (both on summer time).
  EXPECT_EQ(minutes(york.body["trades"][0]) - minutes(berlin.body["trades"][0]), 6 * 60);
  // A short from 7427.50 to 7423.50 gains 4 points, which at 5 dollars a point for MES makes the
  // 20 that the file's own Profit column states.
  EXPECT_DOUBLE_EQ(york.body["trades"][0]["gross_pnl"].get<double>(), 20.0);
  EXPECT_EQ(york.body["trades"][0]["direction"], "short");
  // Naming the wrong format is refused; the server does not fall back to detecting the right one.
  EXPECT_EQ(preview(app, file, {{"format", "tradovate-fills"}}).status, 400);

  ASSERT_EQ(import_platform(app, file, {{"model_type", "reversal"}, {"time_zone", "America/New_York"}}).status, 200);
  // Imported again with another zone chosen: the same trade, already there.
  auto again = import_platform(app, file, {{"model_type", "reversal"}, {"time_zone", "Europe/Berlin"}});
  ASSERT_EQ(again.status, 200) << again.raw;
  // The other zone moves the entry by six hours and the trade is still recognised, so the match
  // cannot rest on the converted time.
  EXPECT_EQ(again.body["imported"], 0);
  EXPECT_EQ(again.body["duplicates"], 1);
  Json stored = rows(app, "SELECT date, time FROM trades");
  ASSERT_EQ(stored.size(), 1u);
  // A duplicate does not overwrite the row: date and time stay as the first import read them, in
  // New York time.
  EXPECT_EQ(stored[0]["date"], york.body["trades"][0]["date"]);
  EXPECT_EQ(stored[0]["time"], york.body["trades"][0]["time"]);
}

TEST(PlatformImport, RefusalsAreClearAndStoreNothing) {
  TestApp app;
  std::string good = fills_file(day_fills());
  std::string header_only = std::string(FILLS_HEADER) + "\n";
  std::string no_price = fills_file(day_fills());
  // Both price columns gone: the file says at no place what a fill cost.
  no_price.replace(no_price.find(",_price,"), 8, ",_cost,");
  no_price.replace(no_price.find(",Price,"), 7, ",Cost,");
  // A round-trip file's row that cannot be read: only the user can agree to
  // leave it out (a fills file's line leaves out its own contract instead).
  std::string bad_row =
      "symbol,_priceFormat,_priceFormatType,_tickSize,buyFillId,sellFillId,qty,buyPrice,sellPrice,pnl,"
      "boughtTimestamp,soldTimestamp,duration\n"
      "NQH6,-2,0,0.25,1,2,x,25266.00,25271.00,$100.00,02/11/2026 16:10:55,02/11/2026 15:34:46,36min 8sec\n"
      "NQH6,-2,0,0.25,3,4,1,25266.00,25271.00,$100.00,02/11/2026 17:10:55,02/11/2026 17:34:46,24min\n";
  std::string unclosed = fills_file(day_fills());
  // The inner find starts the search at the line of fill 102, so the quote opens in the second
  // data row. It is never closed, and the rest of the file falls inside it.
  unclosed.insert(unclosed.find("Micro E-mini", unclosed.find("\n102,")), "\"");
  // The length is given because the data holds zero bytes; read as a plain C string it would end
  // after the first 8.
  std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20);
  struct Case {
    const char* what;
    // nullopt sends no file part at all, while a string, even one of length zero, is sent as a
    // file.
    std::optional<std::string> file;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    std::string error_part;  // a piece of the message, any letter case
  };
  // An account_id that is not shaped like an id gives 400, while a well-formed one that names no
  // account gives 404. An account_map that points to such an account gives 404 too.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {{"time_zone", ""}}, 400, "no file"},
      {"empty file", std::string(), {}, 400, ""},
      {"binary", binary, {}, 400, ""},
      {"prose", std::string("Dear trader,\nthis is not a table at all.\n"), {}, 400, "tradovate"},
      {"unknown header", std::string("a,b,c\n1,2,3\n"), {}, 400, "tradovate"},
      {"missing column", no_price, {}, 400, "price"},
      {"bad row", bad_row, {}, 400, "line 2"},
      {"bad line numbers", good, {{"skip_lines", "2,x"}}, 400, "skip_lines"},
      {"bad account map", good, {{"account_map", "[1]"}}, 400, "account_map"},
      {"map to no account",
       good,
       {{"account_map", "{\"LFE0001\":\"00000000-0000-4000-8000-000000000000\"}"}},
       404,
       "account"},
      {"bad price scale", good, {{"price_scale", "{\"MES\":30}"}}, 400, "price_scale"},
      {"unclosed quote", unclosed, {}, 400, ""},
      {"bad account id", good, {{"account_id", "12345"}}, 400, "account"},
      {"unknown account", good, {{"account_id", "00000000-0000-4000-8000-000000000000"}}, 404, "account"},
      {"unknown zone", good, {{"time_zone", "Mars/Olympus_Mons"}}, 400, "time zone"},
      {"zone outside the database", good, {{"time_zone", "../../../etc/passwd"}}, 400, "time zone"},
      {"unknown format", good, {{"format", "sierra-from-mars"}}, 400, "tradovate-fills"},
  };
  // Each case goes to both routes, so the preview already shows the reasons for which the import
  // would refuse. The unreadable line is the one case where the two answers differ.
  for (const char* route : {"/api/platform-import/preview", "/api/platform-import"}) {
    bool preview_route = std::string(route) == "/api/platform-import/preview";
    for (const auto& c : cases) {
      auto fields = c.fields;
      // The import checks model_type before the file. Without it, each case would stop at that
      // error and never reach its own.
      if (!preview_route) fields.push_back({"model_type", "reversal"});
      auto r = post_platform(app, route, c.file ? &*c.file : nullptr, fields);
      SCOPED_TRACE(std::string(route) + ": " + c.what + ": " + r.raw);
      // A line the reader cannot read is shown by the preview with its
      // number; only the import refuses the file for it.
      if (preview_route && c.error_part.starts_with("line ")) {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.raw, to_response_json(r.body) + "\n");
        // "line " takes 5 characters and the rest is the number, here 2. Other warnings may stand
        // beside the one that names this line.
        int line = std::stoi(c.error_part.substr(5));
        bool named = false;
        for (const auto& w : r.body["warnings"]) named |= w["line"] == line;
        EXPECT_TRUE(named);
        continue;
      }
      EXPECT_EQ(r.status, c.status);
      // These two checks guard the read below, where get would throw if there were no error text.
      ASSERT_TRUE(r.body.is_object());
      ASSERT_TRUE(r.body.contains("error"));
      std::string error = ascii_lower(r.body["error"].get<std::string>());
      EXPECT_FALSE(error.empty());
      EXPECT_NE(error.find(ascii_lower(c.error_part)), std::string::npos);
    }
  }
  // The import's own field, checked before the file is read.
  for (const char* model : {"", "Reversal", "scalp"}) {
    // The match is exact: "Reversal" is refused although "reversal" is accepted.
    auto r = import_platform(app, good, {{"model_type", model}});
    EXPECT_EQ(r.status, 400) << model;
    EXPECT_EQ(r.body, Json({{"error", "Invalid model_type"}})) << model;
  }
  // The explicit empty list replaces the helper's default fields, so here no model_type is sent at
  // all.
  EXPECT_EQ(import_platform(app, good, {}).body, Json({{"error", "Invalid model_type"}}));
  // A file of the right layout without a fill is read, and gives nothing.
  EXPECT_EQ(import_platform(app, header_only).body,
            Json({{"duplicates", 0}, {"imported", 0}, {"open_positions", 0}, {"skipped", 0}}));

  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM trades"), 0);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM imported_trades"), 0);
  // The import of the file with only a header was accepted above, and it too posted no backup.
  expect_backups(app, 0, "refusals");
  EXPECT_EQ(upload_leftovers(app), std::vector<std::string>{});
}

TEST(PlatformImport, LargeFilesOfGarbageAreRefusedAndOverTheLimitIs413) {
  TestApp app;
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // 50,000,000 bytes stay below the 52,428,801 announced further down, so this upload gets a 400
  // for its content and not a 413 for its size.
  std::string garbage(50'000'000, '\0');
  for (auto& c : garbage) c = static_cast<char>(random() & 0xFF);
  auto r = import_platform(app, garbage);
  EXPECT_EQ(r.status, 400) << r.raw.substr(0, 200);
  std::string text_garbage(50'000'000, 'x');
  // Steps of 1 to 300 bytes scatter line breaks, commas, semicolons, quotes and tabs through the
  // text. It has lines and cells of uneven length, but no header that a reader knows.
  for (std::size_t i = 0; i < text_garbage.size(); i += 1 + random() % 300) text_garbage[i] = "\n,;\"\t"[random() % 5];
  r = preview(app, text_garbage);
  EXPECT_EQ(r.status, 400) << r.raw.substr(0, 200);

  // The 413 comes as soon as the length is known: the request's head alone
  // gets it, before a byte of the body is sent (a client that writes the
  // whole body first may only see the connection close).
  test::RawConnection conn(app.port());
  // 52428801 is 50 x 1024 x 1024 + 1, one byte more than 50 MiB.
  ASSERT_TRUE(conn.send(test::raw_request("POST", "/api/platform-import/preview", app.host(),
                                          "Origin: " + app.origin() +
                                              "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                              "Content-Length: 52428801\r\n",
                                          "", false)));
  auto over = conn.read_response();
  // Stops here if no answer came, since the next line reads through the result.
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM trades"), 0);
  expect_backups(app, 0, "large files");
  EXPECT_EQ(upload_leftovers(app), std::vector<std::string>{});
}

TEST(PlatformImport, UnknownInstrumentsAreNamedSkippedAndReadOnceAdded) {
  TestApp app;
  auto fills = day_fills();
  // The two ZZZ fills make one round trip. They are appended after the fill of 19:00 although they
  // happened at 16:00, so this file is not in order of time.
  fills.push_back({201, "2026-06-10 16:00:00.000Z", true, 1, "100.0", "ZZZM6", "ZZZ"});
  fills.push_back({202, "2026-06-10 16:01:00.000Z", false, 1, "102.5", "ZZZM6", "ZZZ"});
  std::string file = fills_file(fills);
  auto r = preview(app, file);
  ASSERT_EQ(r.status, 200) << r.raw;
  // The root is named once, although two fills carry it.
  EXPECT_EQ(r.body["unknown_instruments"], Json::array({"ZZZ"}));
  EXPECT_EQ(r.raw, to_response_json(r.body) + "\n");
  // The ZZZ round trip is missing from the list, as its P&L cannot be worked out without a point
  // value.
  for (const auto& t : r.body["trades"]) EXPECT_EQ(t["instrument"], "MNQ");

  // Specs are checked before anything is stored.
  const std::pair<Json, std::string> refused[] = {
      {{{"point_value", 10}}, "Invalid tick_size"},
      {{{"tick_size", 0}, {"point_value", 10}}, "Invalid tick_size"},
      {{{"tick_size", -0.5}, {"point_value", 10}}, "Invalid tick_size"},
      {{{"tick_size", "0.5"}, {"point_value", 10}}, "Invalid tick_size"},
      {{{"tick_size", 0.5}}, "Invalid point_value"},
      {{{"tick_size", 0.5}, {"point_value", 1e300}}, "Invalid point_value"},
      {{{"tick_size", 0.5}, {"point_value", 10}, {"currency", "dollars"}}, "Invalid currency"},
  };
  // A missing value, a zero, a negative number, a number sent as text and 1e300 all get the same
  // kind of answer: "Invalid" and the name of the field.
  for (const auto& [body, error] : refused) {
    auto put = send_json_body(app, "PUT", "/api/instruments/ZZZ", body);
    EXPECT_EQ(put.status, 400) << body.dump();
    EXPECT_EQ(put.body, Json({{"error", error}})) << body.dump();
  }
  // The numbers in this body are acceptable, so the 400 comes from the dash in the root.
  EXPECT_EQ(send_json_body(app, "PUT", "/api/instruments/Z-Z", {{"tick_size", 1}, {"point_value", 1}}).status, 400);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM instruments WHERE root = 'ZZZ'"), 0);

  // skipped is 1 for two ZZZ fills, so it does not count fills. The unknown instrument does not
  // hold up the three MNQ trades.
  EXPECT_EQ(import_platform(app, file).body,
            Json({{"duplicates", 0}, {"imported", 3}, {"open_positions", 1}, {"skipped", 1}}));

  // The root is sent in small letters and comes back as ZZZ. No currency is sent, and the answer
  // fills in USD.
  auto put = send_json_body(app, "PUT", "/api/instruments/zzz",
                            {{"tick_size", 0.5}, {"point_value", 10}, {"name", "Test contract"}});
  ASSERT_EQ(put.status, 200) << put.raw;
  EXPECT_EQ(put.body, Json({{"currency", "USD"},
                            {"name", "Test contract"},
                            {"point_value", 10.0},
                            {"root", "ZZZ"},
                            {"tick_size", 0.5},
                            {"user_defined", true}}));
  // The very same file is read differently now, because the stored instrument counts from the next
  // request on.
  r = preview(app, file);
  EXPECT_EQ(r.body["unknown_instruments"], Json::array());
  ASSERT_EQ(r.body["trades"].size(), 4u);
  // Its entry at 16:00 is later than those of the three MNQ trades, so it is last in the list
  // despite its place in the file.
  EXPECT_EQ(r.body["trades"][3]["instrument"], "ZZZ");
  // (102.5 - 100.0) x 1 contract x 10 dollars a point = 25.
  EXPECT_DOUBLE_EQ(r.body["trades"][3]["gross_pnl"].get<double>(), 25.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.body["trades"][i]["duplicate"], true);
  // Only the trade skipped before is new, so adding the instrument and importing the file again
  // completes the first import without doubling the rest.
  EXPECT_EQ(import_platform(app, file).body,
            Json({{"duplicates", 3}, {"imported", 1}, {"open_positions", 1}, {"skipped", 0}}));

  // A built-in corrected becomes the user's own; the rest stay built in.
  Json listed = get_path(app, "/api/instruments").body;
  bool saw_builtin = false;
  for (const auto& i : listed) {
    if (i["root"] == "ZZZ") {
      EXPECT_EQ(i["user_defined"], true);
    }
    if (i["root"] == "MNQ") {
      // Without this flag the loop would also pass on a list that lacks MNQ.
      saw_builtin = true;
      EXPECT_EQ(i["user_defined"], false);
      EXPECT_EQ(i["point_value"], 2.0);
    }
  }
  EXPECT_TRUE(saw_builtin);
}

TEST(PlatformImport, FeeProfilesAreCheckedAndChargedWhereTheFileHasNoFees) {
  TestApp app;
  std::string account = active_account(app);
  std::string path = "/api/accounts/" + account + "/fees";
  // An existing account without a profile answers with an empty list and not with a 404.
  EXPECT_EQ(get_path(app, path).body, Json({{"fees", Json::array()}}));
  // "nope" is not shaped like an id and gives 400; the well-formed id on the next line belongs to
  // no account and gives 404.
  EXPECT_EQ(get_path(app, "/api/accounts/nope/fees").status, 400);
  EXPECT_EQ(get_path(app, "/api/accounts/00000000-0000-4000-8000-000000000000/fees").status, 404);

  // The second body gives fees as an object instead of a list. The last names one root twice, as
  // MNQ and mnq, which shows that letter case does not tell roots apart.
  const std::pair<Json, int> refused[] = {
      {Json::object(), 400},
      {{{"fees", {{"MNQ", 0.5}}}}, 400},
      {{{"fees", Json::array({{{"root", "MNQ"}}})}}, 400},
      {{{"fees", Json::array({{{"root", "MNQ"}, {"fee_per_side", -0.1}}})}}, 400},
      {{{"fees", Json::array({{{"root", ""}, {"fee_per_side", 0.1}}})}}, 400},
      {{{"fees", Json::array({{{"root", "MNQ"}, {"fee_per_side", 0.1}}, {{"root", "mnq"}, {"fee_per_side", 0.2}}})}},
       400},
  };
  for (const auto& [body, status] : refused) {
    auto r = send_json_body(app, "PUT", path, body);
    EXPECT_EQ(r.status, status) << body.dump();
    EXPECT_TRUE(r.body.contains("error")) << body.dump();
  }
  EXPECT_EQ(
      send_json_body(app, "PUT", "/api/accounts/00000000-0000-4000-8000-000000000000/fees", {{"fees", Json::array()}})
          .status,
      404);
  // A body is refused as a whole: the last one began with a row that was fine by itself, and still
  // nothing is stored.
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM fee_profiles"), 0);

  // Sent as mnq and then ES, the rows are expected back as ES and then MNQ: roots are put in
  // capitals and listed in alphabetical order.
  auto r = send_json_body(
      app, "PUT", path,
      {{"fees", Json::array({{{"root", "mnq"}, {"fee_per_side", 0.52}}, {{"root", "ES"}, {"fee_per_side", 1.75}}})}});
  ASSERT_EQ(r.status, 200) << r.raw;
  Json expected = {
      {"fees", Json::array({{{"fee_per_side", 1.75}, {"root", "ES"}}, {{"fee_per_side", 0.52}, {"root", "MNQ"}}})}};
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(get_path(app, path).body, expected);

  // Without a commission in the file, the profile's fee is charged per side
  // per contract: the scale-out long of 2 contracts pays 4 sides.
  auto fills = day_fills();
  for (auto& f : fills) f.commission = "";
  auto p = preview(app, fills_file(fills));
  ASSERT_EQ(p.status, 200) << p.raw;
  // 2 contracts x 2 sides x 0.52 = 2.08, and the gross of 60 less 2.08 leaves 57.92.
  EXPECT_DOUBLE_EQ(p.body["trades"][0]["fees"].get<double>(), 2.08);
  EXPECT_DOUBLE_EQ(p.body["trades"][0]["pnl"].get<double>(), 57.92);

  // The profile goes with its account.
  auto second = send_json_body(app, "POST", "/api/accounts", {{"name", "Second"}});
  std::string second_id = second.body["id"];
  // The second account gets a fee profile here and imported trades below, so its deletion has rows
  // of both kinds to take along.
  ASSERT_EQ(send_json_body(app, "PUT", "/api/accounts/" + second_id + "/fees",
                           {{"fees", Json::array({{{"root", "MNQ"}, {"fee_per_side", 0.3}}})}})
                .status,
            200);
  ASSERT_EQ(import_platform(app, fills_file(fills), {{"model_type", "reversal"}, {"account_id", second_id}}).status,
            200);
  ASSERT_EQ(to_reply(app.client().Delete("/api/accounts/" + second_id)).status, 200);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM fee_profiles WHERE account_id = '" + second_id + "'"), 0);
  // No filter by account is needed: the test's only import went to the deleted account, and the
  // preview stored nothing.
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM imported_trades"), 0);
  // The ES and MNQ rows of the first account stay, so the deletion reaches no further than its own
  // account.
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM fee_profiles"), 2);
}

// Every report reads imported trades as it reads trades entered by hand.
TEST(PlatformImport, ReportsAfterAnImportEqualThoseOfTheSameTradesEnteredByHand) {
  // Two servers with a journal each, so that the same request can be put to both and the answers
  // compared.
  TestApp imported, by_hand;
  auto fills = day_fills();
  // Sells the long left open on 10 June a day later, 10 points lower, for a gross of -20. The next
  // two fills open and close a short, which brings the trades to five.
  fills.push_back({109, "2026-06-11 13:30:00.000Z", false, 1, "21190.00"});
  fills.push_back({110, "2026-06-12 13:30:00.000Z", false, 2, "21150.00"});
  fills.push_back({111, "2026-06-12 13:35:00.000Z", true, 2, "21150.00"});  // a scratch: breakeven gross
  ASSERT_EQ(import_platform(imported, fills_file(fills), {{"model_type", "continuation"}, {"tags", "x"}}).status, 200);
  // Entered in the order the import stored them (the listing shows the
  // newest first), so every sum adds the same numbers in the same order.
  Json listed = rows(imported, "SELECT * FROM trades ORDER BY rowid");
  ASSERT_EQ(listed.size(), 5u);
  for (const auto& t : listed) {
    httplib::MultipartFormDataItems items;
    for (const char* k : {"date", "time", "instrument", "model_type", "direction", "entry_price", "exit_price",
                          "risk_amount", "pnl", "contracts", "outcome", "tags"}) {
      const Json& v = t[k];
      // Form values are text. Strings are sent bare, because dump would put quotes around them.
      // Decimals go through format_double, and a digit lost there would show up as a difference in
      // the reports below.
      std::string text = v.is_string()         ? v.get<std::string>()
                         : v.is_number_float() ? format_double(v.get<double>())
                                               : v.dump();
      items.push_back({k, text, "", ""});
    }
    ASSERT_EQ(by_hand.client().Post("/api/trades", items)->status, 201);
  }
  // The last two routes take a month and a start date, so filtered reports are compared as well as
  // full ones.
  for (const char* route : {"/api/stats", "/api/kovra-score", "/api/model-equity", "/api/account",
                            "/api/calendar?year=2026&month=6", "/api/stats?from=2026-06-11"}) {
    auto a = get_path(imported, route), b = get_path(by_hand, route);
    EXPECT_EQ(a.status, 200) << route;
    if (a.body.is_object()) {
      a.body.erase("account_id");  // each journal's own default account
      b.body.erase("account_id");
    }
    // Comparing the text is stricter than comparing the values: nlohmann holds 1 and 1.0 to be
    // equal, but they are written differently.
    EXPECT_EQ(a.body.dump(), b.body.dump()) << route;
  }
}

TEST(PlatformImport, TablesTravelThroughExportAndImportWithoutDuplicates) {
  std::string file = fills_file(day_fills());
  // Declared outside the block, because the first server is gone by the time the second one
  // starts; only the exported text and the account's id carry over.
  std::string doc, account;
  {
    TestApp first;
    account = active_account(first);
    // A journal that only looked at a preview and the tables has no data of
    // these features: its export carries none of the keys.
    ASSERT_EQ(preview(first, file).status, 200);
    ASSERT_EQ(get_path(first, "/api/instruments").status, 200);
    std::string plain = first.client().Get("/api/export")->body;
    for (const char* key : {"\"instruments\"", "\"fee_profiles\"", "\"imported_trades\""})
      EXPECT_EQ(plain.find(key), std::string::npos) << key;
    EXPECT_TRUE(plain.ends_with("\"trades\": []}")) << plain;

    // Imported while a point of MNQ is still worth 2 dollars; the change to 2.5 comes only
    // afterwards.
    ASSERT_EQ(import_platform(first, file).status, 200);
    ASSERT_EQ(send_json_body(first, "PUT", "/api/instruments/ZZZ", {{"tick_size", 0.5}, {"point_value", 10}}).status,
              200);
    ASSERT_EQ(send_json_body(first, "PUT", "/api/instruments/MNQ", {{"tick_size", 0.25}, {"point_value", 2.5}}).status,
              200);
    ASSERT_EQ(send_json_body(first, "PUT", "/api/accounts/" + account + "/fees",
                             {{"fees", Json::array({{{"root", "MNQ"}, {"fee_per_side", 0.52}}})}})
                  .status,
              200);
    doc = first.client().Get("/api/export")->body;
  }
  Json parsed = parse_json(doc);
  EXPECT_EQ(parsed["instruments"].size(), 2u);  // the user's two rows only
  EXPECT_EQ(parsed["fee_profiles"], Json::array({{{"account_id", account}, {"root", "MNQ"}, {"fee_per_side", 0.52}}}));
  ASSERT_EQ(parsed["imported_trades"].size(), 3u);
  // The opening quote keeps "trades" from being found inside "imported_trades". A missing key
  // would give npos, which is larger than any position and would pass as the last one, so the size
  // check on imported_trades above matters for the order checks too.
  auto key_at = [&](const char* key) { return doc.find(std::string("\"") + key + "\": ["); };
  EXPECT_LT(key_at("trades"), key_at("instruments"));
  EXPECT_LT(key_at("instruments"), key_at("fee_profiles"));
  EXPECT_LT(key_at("fee_profiles"), key_at("imported_trades"));

  TestApp second;
  auto restore = [&] {
    httplib::MultipartFormDataItems items = {{"file", doc, "backup.kovra", "application/octet-stream"}};
    return to_reply(second.client().Post("/api/import", items));
  };
  ASSERT_EQ(restore().status, 200);
  ASSERT_EQ(restore().status, 200);  // a second restore merges nothing new
  EXPECT_EQ(count(second, "SELECT COUNT(*) FROM imported_trades"), 3);
  // A fresh journal starts with the built-in MNQ at 2 dollars a point, so the 2.5 here shows that
  // the user's row from the backup replaced it.
  EXPECT_EQ(rows(second,
                 "SELECT root, point_value, user_defined FROM instruments WHERE root IN ('MNQ', 'ZZZ') "
                 "ORDER BY root"),
            Json::parse(R"([{"root": "MNQ", "point_value": 2.5, "user_defined": 1},
                            {"root": "ZZZ", "point_value": 10.0, "user_defined": 1}])"));
  // Asked for under the id from the first journal, so the restore has to bring back the account
  // with its id unchanged.
  EXPECT_EQ(get_path(second, "/api/accounts/" + account + "/fees").body["fees"].size(), 1u);
  // MNQ is worth 2.5 in this journal, so the first trade would now come to (10 + 20) x 2.5 = 75
  // gross and not 60. It still counts as a duplicate: the match does not rest on the amount of
  // money.
  EXPECT_EQ(import_platform(second, file, {{"model_type", "reversal"}, {"account_id", account}}).body,
            Json({{"duplicates", 3}, {"imported", 0}, {"open_positions", 1}, {"skipped", 0}}));
  EXPECT_EQ(count(second, "SELECT COUNT(*) FROM trades"), 3);
}

TEST(PlatformImport, ARestoreKeepsTheUsersOwnInstrumentAndSkipsBadRows) {
  TestApp app;
  std::string account = active_account(app);
  // Set before the restore, to a value that differs from both the built-in 2 and the backup's 2.5,
  // so the result tells which one was kept.
  ASSERT_EQ(send_json_body(app, "PUT", "/api/instruments/MNQ", {{"tick_size", 0.25}, {"point_value", 3}}).status, 200);
  // The bad rows differ in what is wrong: a root with a space, a tick size below zero, a fee for
  // an account that does not exist, a negative fee, a link to a trade that does not exist, and a
  // bare 7 in place of an object.
  Json doc = {{"app", "Kovra Journal"},
              {"version", "1.0.0"},
              {"accounts", Json::array()},
              {"trades", Json::array()},
              {"instruments", Json::array({{{"root", "MNQ"}, {"tick_size", 0.25}, {"point_value", 2.5}},
                                           {{"root", "ES"}, {"tick_size", 0.25}, {"point_value", 55}},
                                           {{"root", "bad root"}, {"tick_size", 1}, {"point_value", 1}},
                                           {{"root", "NEG"}, {"tick_size", -1}, {"point_value", 1}}})},
              {"fee_profiles", Json::array({{{"account_id", account}, {"root", "MNQ"}, {"fee_per_side", 0.5}},
                                            {{"account_id", new_uuid()}, {"root", "MNQ"}, {"fee_per_side", 0.5}},
                                            {{"account_id", account}, {"root", "ES"}, {"fee_per_side", -2}}})},
              {"imported_trades", Json::array({{{"trade_id", new_uuid()}, {"fingerprint", "x"}}, 7})}};
  httplib::MultipartFormDataItems items = {{"file", doc.dump(), "backup.kovra", "application/octet-stream"}};
  auto r = to_reply(app.client().Post("/api/import", items));
  // Bad rows are passed over one by one, and the restore as a whole still succeeds.
  ASSERT_EQ(r.status, 200) << r.raw;
  // MNQ keeps the user's 3. ES, which the user had not set, takes 55 from the backup and counts as
  // the user's own from then on. NEG is asked for but does not appear.
  EXPECT_EQ(rows(app,
                 "SELECT root, point_value, user_defined FROM instruments WHERE root IN ('MNQ', 'ES', 'NEG') "
                 "ORDER BY root"),
            Json::parse(R"([{"root": "ES", "point_value": 55.0, "user_defined": 1},
                            {"root": "MNQ", "point_value": 3.0, "user_defined": 1}])"));
  // One of the three profiles remains: new_uuid() names no account in this journal, and -2 is
  // below zero.
  EXPECT_EQ(rows(app, "SELECT root, fee_per_side FROM fee_profiles"),
            Json::parse(R"([{"root": "MNQ", "fee_per_side": 0.5}])"));
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM imported_trades"), 0);
}

}  // namespace
}  // namespace kovra::test
