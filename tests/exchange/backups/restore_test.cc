// Backups listed, checked and restored, black-box over HTTP: a restore into a
// fresh program brings back the file's exact state, a restore into a journal
// with trades merges and changes nothing that was there, the check names
// what is wrong with a file, and no name outside the listing reaches a file.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <set>

#include "common/base64.h"
#include "common/values.h"
#include "exchange/backups/backup_files.h"
#include "http/raw_http.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

// Status stays -1 when no response arrived and body stays null when the answer was not JSON, so a
// lost request fails a status check instead of passing for an empty answer.
struct Reply {
  int status = -1;
  Json body;
};

// The content type is compared by its beginning, so a charset parameter after application/json
// does not stop the body from being parsed.
Reply reply_of(const httplib::Result& r) {
  if (!r) return {};
  Reply out{r->status, nullptr};
  if (r->get_header_value("Content-Type").rfind("application/json", 0) == 0) out.body = parse_json(r->body);
  return out;
}

Reply post(const TestApp& app, const std::string& path) { return reply_of(app.client().Post(path)); }

// Sends the document as one multipart field named "file", under the file name journal.kovra.
// Import and restore tests share it and differ only in the path.
Reply upload(const TestApp& app, const std::string& path, const std::string& text) {
  httplib::MultipartFormDataItems items = {{"file", text, "journal.kovra", "application/octet-stream"}};
  return reply_of(app.client().Post(path, items));
}

// Reads over its own handle on the program's database file, not through a route, so the tests
// compare what is stored and not what the program chooses to report.
Json rows(const TestApp& app, const std::string& sql) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, sql);
  return rows_to_list(q);
}

// The journal must have an active account, because the optional is dereferenced without a test.
std::string active_account(const TestApp& app) {
  auto db = get_db(app.ctx().db_path);
  return *get_active_account_id(db);
}

// The columns are named one by one so that the cases can spell out the expected rows by hand. The
// order matters too: expected and actual lists are compared position by position.
const char* ACCOUNTS =
    "SELECT id, name, starting_balance, daily_loss_limit, sort_order, created_at FROM accounts "
    "ORDER BY sort_order, created_at";
// SELECT * makes a comparison cover the columns of the table without listing them. Ordering by id
// gives two journals holding the same trades the same sequence.
const char* TRADES = "SELECT * FROM trades ORDER BY id";
// Ordered by id and not by sort_order, since image_entry gives its images the same sort_order of 0
// and their sequence would otherwise be open.
const char* IMAGES = "SELECT id, trade_id, filename, sort_order, filepath FROM trade_images ORDER BY id";

// The images of a journal as (id, trade, display name, order, file bytes).
Json images_with_bytes(const TestApp& app) {
  // File paths differ between two programs because each has a data folder of its own. Replacing
  // the path by the file's contents is what makes the lists of two journals comparable.
  Json out = Json::array();
  for (Json row : rows(app, IMAGES)) {
    row["bytes"] = read_file(row["filepath"].get<std::string>());
    row.erase("filepath");
    out.push_back(row);
  }
  return out;
}

// Builds a one-colour, three-band PNG in memory. The static flag starts libvips once per process
// however often this is called. The buffer that write_to_buffer hands back belongs to the caller,
// so it is copied into a string and then released with g_free.
std::string png_bytes(int width, int height) {
  static const bool started = VIPS_INIT("kovra-restore-test") == 0;
  EXPECT_TRUE(started);
  vips::VImage image = vips::VImage::black(width, height).new_from_image({20.0, 130.0, 60.0}).cast(VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(".png", &buffer, &length);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// Makes a fixed identifier in UUID form: uid(7) is 00000007-0000-4000-8000-0000000000aa. Keep n
// between 0 and 9999 so that the first group stays eight digits. The zero padding also makes text
// order equal number order, on which the comparisons sorted by id rely.
std::string uid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0000%04d-0000-4000-8000-0000000000aa", n);
  return buf;
}

// One image as a document carries it, with the file's bytes in base64 under "data". The tests for
// missing images write their entry by hand and leave "data" out.
Json image_entry(const std::string& id, const std::string& bytes) {
  return {{"id", id},
          {"filename", "shot.png"},
          {"sort_order", 0},
          {"data", base64_encode(bytes)},
          {"mime_type", "image/png"}};
}

// A complete trade whose values are the same for any id, so trades differ only in id, account and
// images. An empty account stands for a document that names none.
Json trade_entry(const std::string& id, const std::string& account, const Json& images) {
  return {{"id", id},
          {"date", "2026-03-02"},
          {"time", "09:31"},
          {"instrument", "ES"},
          {"model_type", "reversal"},
          {"direction", "short"},
          {"entry_price", 5100.25},
          {"exit_price", 5090.0},
          {"risk_amount", 200.0},
          {"pnl", 410.0},
          {"contracts", 2},
          {"outcome", "win"},
          {"notes", "n"},
          {"tags", "a"},
          {"created_at", "2026-03-02 10:00:00"},
          {"updated_at", "2026-03-02 10:00:00"},
          {"account_id", account},
          {"images", images}};
}

// A journal of two accounts whose second is active, with trades and images
// in both, made through the routes; its newest backup is the program's own.
struct TwoAccountJournal {
  TestApp app;
  std::string backup;  // the text of latest.kovra

  // Waits for the backup of each change before the next, so that no backup
  // is under way once the journal is made.
  template <typename Change>
  void change(Change&& make) {
    // The count is read before the change is made. Read afterwards, it could already include a
    // quick backup, and the wait would then be for one that never comes.
    std::uint64_t before = app.backups_done();
    make();
    EXPECT_TRUE(app.wait_backups(before + 1));
  }

  TwoAccountJournal() {
    // Read while the default account is still the active one; the activation further down moves
    // the mark to the second account.
    std::string main = active_account(app);
    std::string created;
    change([&] {
      created =
          app.client()
              .Post("/api/accounts", Json{{"name", "Second"}, {"starting_balance", 25000}}.dump(), "application/json")
              ->body;
    });
    // The program picks the new account's id, so it has to be taken from the response before
    // trades can refer to it.
    std::string second = parse_json(created)["id"];
    // One image in the first trade and two in the second: two trades, two accounts and three
    // images are the counts the later tests expect of this journal. The document needs no accounts
    // of its own because both exist already.
    Json doc = {{"app", "Kovra Journal"},
                {"trades", Json::array({trade_entry(uid(1), main, Json::array({image_entry(uid(11), png_bytes(3, 2))})),
                                        trade_entry(uid(2), second,
                                                    Json::array({image_entry(uid(12), png_bytes(5, 4)),
                                                                 image_entry(uid(13), png_bytes(2, 2))}))})}};
    change([&] { EXPECT_EQ(upload(app, "/api/import", doc.dump()).status, 200); });
    EXPECT_EQ(post(app, "/api/accounts/" + second + "/activate").status, 200);
    // The desk's records of an account travel with it.
    {
      // These rows are written straight into the database, without a request, so they reach a
      // backup only with the import that follows. The block closes the statements and the handle
      // before that request is sent.
      auto db = get_db(app.ctx().db_path);
      SQLite::Statement rules(db, "INSERT INTO account_rules (account_id, profit_target) VALUES (?, 3000)");
      rules.bind(1, second);
      rules.exec();
      SQLite::Statement day(db, "INSERT INTO trading_days (account_id, date, plan) VALUES (?, '2026-03-02', 'wait')");
      day.bind(1, second);
      day.exec();
    }
    // Activating posts no backup; the next change writes one that holds it.
    change([&] { EXPECT_EQ(upload(app, "/api/import", R"({"app": "Kovra Journal"})").status, 200); });
    // The last change waited for its backup, so this text holds the second account as active as
    // well as the two directly inserted rows.
    backup = read_file(app.ctx().backups_dir / "latest.kovra");
  }
};

// ---- restore into an empty journal

struct FreshCase {
  const char* name;
  std::function<std::string()> file;  // the document
  Json accounts;                      // rows expected, in account order
  std::string active;
  std::set<std::string> trades;
  // Rows expected in trade_images. An image entry without data gets no row, so this can be smaller
  // than the number of entries in the document.
  std::size_t images;
};

// Restores three documents, each by name from the backups folder and as an upload. The receiving
// journal has no trades, so it is replaced as a whole: its default account must go and the file's
// accounts, active mark, trades and images must take its place.
TEST(Restore, IntoAFreshJournalBringsBackTheFilesExactState) {
  TwoAccountJournal source;
  // The order of the members is part of this case, so the document is spelled out as text with the
  // identifiers spliced in. It also carries null prices and an empty time.
  const std::string earlier_layout =
      // Accounts without a daily loss limit, trades with "outcome" after
      // "updated_at": what a journal of an earlier version exported.
      R"({"app": "Kovra Journal", "version": "1.1.0", "exported_at": "2025-02-01T10:00:00", "trade_count": 1,)"
      R"( "accounts": [{"id": ")" +
      uid(50) +
      R"(", "name": "Old", "starting_balance": 10000.0, "sort_order": 0,)"
      R"( "created_at": "2024-05-01 08:00:00"}, {"id": ")" +
      uid(51) +
      R"(", "name": "Older", "starting_balance": 5000.0,)"
      R"( "sort_order": 1, "created_at": "2024-05-02 08:00:00"}], "active_account_id": ")" +
      uid(51) +
      R"(",)"
      R"( "trades": [{"id": ")" +
      uid(60) +
      R"(", "date": "2025-01-03", "time": "", "instrument": "NQ",)"
      R"( "model_type": "continuation", "direction": "long", "entry_price": null, "exit_price": null,)"
      R"( "risk_amount": 100.0, "pnl": -50.0, "contracts": 1, "notes": "", "tags": "",)"
      R"( "created_at": "2025-01-03 09:00:00", "updated_at": "2025-01-03 09:00:00", "outcome": "loss",)"
      R"( "account_id": ")" +
      uid(51) + R"(", "images": []}]})";
  // The second image has an id and a file name but no "data", as when its file was gone at export.
  // Of the two entries only uid(72) can be restored, hence the one image expected below.
  Json missing_image_doc = {
      {"app", "Kovra Journal"},
      {"accounts", Json::array({{{"id", uid(70)},
                                 {"name", "Solo"},
                                 {"starting_balance", 50000.0},
                                 {"daily_loss_limit", 0.0},
                                 {"sort_order", 0},
                                 {"created_at", "2026-01-01 00:00:00"}}})},
      {"active_account_id", uid(70)},
      {"trades",
       Json::array({trade_entry(uid(71), uid(70),
                                Json::array({image_entry(uid(72), png_bytes(4, 4)),
                                             {{"id", uid(73)}, {"filename", "gone.png"}, {"sort_order", 1}}}))})}};

  // Expected rows for the first case are read from the source journal, which stays unchanged from
  // here on. In the second case the file lacks daily_loss_limit, and the restored accounts are
  // expected to hold 0.0 there.
  const std::vector<FreshCase> cases = {
      {"two accounts, the second active",
       [&] { return source.backup; },
       rows(source.app, ACCOUNTS),
       active_account(source.app),
       {uid(1), uid(2)},
       3},
      {"an export of an earlier layout",
       [&] { return earlier_layout; },
       Json::array({{{"id", uid(50)},
                     {"name", "Old"},
                     {"starting_balance", 10000.0},
                     {"daily_loss_limit", 0.0},
                     {"sort_order", 0},
                     {"created_at", "2024-05-01 08:00:00"}},
                    {{"id", uid(51)},
                     {"name", "Older"},
                     {"starting_balance", 5000.0},
                     {"daily_loss_limit", 0.0},
                     {"sort_order", 1},
                     {"created_at", "2024-05-02 08:00:00"}}}),
       uid(51),
       {uid(60)},
       0},
      {"a file with a missing image",
       [&] { return missing_image_doc.dump(); },
       Json::array({{{"id", uid(70)},
                     {"name", "Solo"},
                     {"starting_balance", 50000.0},
                     {"daily_loss_limit", 0.0},
                     {"sort_order", 0},
                     {"created_at", "2026-01-01 00:00:00"}}}),
       uid(70),
       {uid(71)},
       1},
  };
  for (const auto& c : cases) {
    for (bool listed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (listed ? ", from the backups folder" : ", uploaded"));
      // A new program for each combination: after one restore the journal has trades, and a second
      // restore into it would merge instead of replace.
      TestApp fresh;
      // Must be read before the restore, which is expected to delete this account; afterwards its
      // id could not be found out.
      const std::string default_account = active_account(fresh);
      Reply r;
      if (listed) {
        write_file(fresh.ctx().backups_dir / "kovra_backup_20260101_120000.kovra", c.file());
        r = post(fresh, "/api/backups/kovra_backup_20260101_120000.kovra/restore");
      } else {
        r = upload(fresh, "/api/restore", c.file());
      }
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.body["replaced"], true);
      EXPECT_EQ(r.body["active_account_id"], c.active);
      EXPECT_EQ(rows(fresh, ACCOUNTS), c.accounts);
      EXPECT_EQ(active_account(fresh), c.active);
      EXPECT_TRUE(rows(fresh, "SELECT 1 FROM accounts WHERE id = '" + default_account + "'").empty());
      std::set<std::string> trades;
      for (const auto& t : rows(fresh, TRADES)) trades.insert(t["id"].get<std::string>());
      EXPECT_EQ(trades, c.trades);
      EXPECT_EQ(rows(fresh, IMAGES).size(), c.images);
      // Only the first case comes from a live journal, so only there can rows and image bytes be
      // compared with a source. The address test works because c is a reference into cases.
      if (&c == &cases[0]) {
        EXPECT_EQ(rows(fresh, TRADES), rows(source.app, TRADES));
        EXPECT_EQ(images_with_bytes(fresh), images_with_bytes(source.app));
        for (const char* table : {"SELECT * FROM account_rules", "SELECT * FROM trading_days"}) {
          EXPECT_EQ(rows(fresh, table), rows(source.app, table)) << table;
          // Two empty tables would also compare equal, so the single row is checked separately.
          EXPECT_EQ(rows(fresh, table).size(), 1u) << table;
        }
      }
    }
  }
}

// ---- restore into a journal with trades

TEST(Restore, IntoAJournalWithTradesMergesAndChangesNothingThatWasThere) {
  // Takes snapshots of the journal, then restores its own backup with altered values plus one new
  // account and trade. Known identifiers must keep the journal's values and only the new ones may
  // be added.
  TwoAccountJournal journal;
  const Json accounts = rows(journal.app, ACCOUNTS), trades = rows(journal.app, TRADES);
  const Json images = images_with_bytes(journal.app);
  const std::string active = active_account(journal.app);
  // The same identifiers with other values, and one new account and trade.
  Json doc = parse_json(journal.backup);
  for (auto& a : doc["accounts"]) a["name"] = "Changed";
  for (auto& t : doc["trades"]) t["pnl"] = -1.0;
  doc["accounts"].push_back({{"id", uid(80)}, {"name", "New"}, {"created_at", "2026-04-01 00:00:00"}});
  doc["trades"].push_back(trade_entry(uid(81), uid(80), Json::array()));
  // The file names its new account as active. In a merge the journal's own choice has to win,
  // which the comparison with the earlier active account checks.
  doc["active_account_id"] = uid(80);

  Reply r = upload(journal.app, "/api/restore", doc.dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["replaced"], false);
  EXPECT_EQ(r.body["imported"], 1);
  // The two known trades. The file's two known accounts are not part of this number, so "skipped"
  // counts trades alone; new accounts are reported separately.
  EXPECT_EQ(r.body["skipped"], 2);
  EXPECT_EQ(r.body["accounts_imported"], 1);
  EXPECT_EQ(active_account(journal.app), active);
  Json after = rows(journal.app, ACCOUNTS);
  ASSERT_EQ(after.size(), accounts.size() + 1);
  // Comparing by position needs the added account to sort behind the existing ones under the order
  // in ACCOUNTS.
  for (std::size_t i = 0; i < accounts.size(); ++i) EXPECT_EQ(after[i], accounts[i]);
  Json trades_after = rows(journal.app, TRADES);
  ASSERT_EQ(trades_after.size(), trades.size() + 1);
  // uid(81) sorts after uid(1) and uid(2), so the old trades keep positions 0 and 1 and the new
  // one comes last.
  for (std::size_t i = 0; i < trades.size(); ++i) EXPECT_EQ(trades_after[i], trades[i]);
  EXPECT_EQ(images_with_bytes(journal.app), images);
}

// A file without accounts (the oldest layout) cannot replace the journal's:
// its trades join the default account, which stays.
TEST(Restore, AFileWithoutAccountsKeepsTheJournalsAccount) {
  TestApp fresh;
  const std::string main = active_account(fresh);
  // No "accounts" member at all, and the trade's account is empty, so nothing in the file could
  // take over from the default account.
  Json doc = {{"app", "Kovra Journal"}, {"trades", Json::array({trade_entry(uid(90), "", Json::array())})}};
  Reply r = upload(fresh, "/api/restore", doc.dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["replaced"], false);
  EXPECT_EQ(rows(fresh, "SELECT account_id FROM trades"), Json::array({{{"account_id", main}}}));
  EXPECT_EQ(active_account(fresh), main);
}

// A journal without trades whose account holds the user's own notes is not
// empty: the restore merges, and the notes and their account stay.
TEST(Restore, AJournalWithNotesButNoTradesIsMergedInto) {
  TwoAccountJournal source;
  TestApp fresh;
  const std::string main = active_account(fresh);
  {
    // A single trading_days row is enough to make the journal count as not empty, although it has
    // no trades.
    auto db = get_db(fresh.ctx().db_path);
    SQLite::Statement day(db, "INSERT INTO trading_days (account_id, date, review) VALUES (?, '2026-01-09', 'mine')");
    day.bind(1, main);
    day.exec();
  }
  const Json days = rows(fresh, "SELECT * FROM trading_days");
  Reply list = reply_of(fresh.client().Get("/api/backups"));
  // The listing must judge emptiness as the restore does, so this answer and the "replaced" flag
  // below have to agree.
  EXPECT_EQ(list.body["journal_empty"], false);
  Reply r = upload(fresh, "/api/restore", source.backup);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["replaced"], false);
  EXPECT_EQ(active_account(fresh), main);
  EXPECT_FALSE(rows(fresh, "SELECT 1 FROM accounts WHERE id = '" + main + "'").empty());
  // Limited to the journal's own account because the backup brings a trading_days row for its
  // second account, which now stands beside this one.
  EXPECT_EQ(rows(fresh, "SELECT * FROM trading_days WHERE account_id = '" + main + "'"), days);
  EXPECT_EQ(rows(fresh, TRADES), rows(source.app, TRADES));
}

// ---- the listing and the check

std::string damaged_image_backup() {
  std::string png = png_bytes(64, 48);
  // Flips bits from the middle of the PNG up to its last 12 bytes, which hold the closing IEND
  // chunk. The damage is done before the base64 encoding, so the document stays valid JSON and
  // only a look into the image can find it.
  for (std::size_t i = png.size() / 2; i < png.size() - 12; ++i) png[i] = static_cast<char>(png[i] ^ 0x5a);
  Json doc = {{"app", "Kovra Journal"},
              {"accounts", Json::array({{{"id", uid(20)}, {"name", "A"}}})},
              {"trades", Json::array({trade_entry(uid(21), uid(20), Json::array({image_entry(uid(22), png)}))})}};
  return doc.dump();
}

// Puts four files beside the program's own backup and compares two readings of them: the listing,
// which counts and tells whether the document is whole, and the check, which also looks into the
// images and names the first problem.
TEST(BackupFiles, TheListAndTheCheckSayWhatIsWrongWithEachFile) {
  TwoAccountJournal journal;
  const fs::path dir = journal.app.ctx().backups_dir;
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string problem;  // part of the first problem
    // A trades value of -1 means the count is not tested: for the truncated file it depends on
    // where the cut falls among the image data.
    std::int64_t trades, accounts;
  };
  const std::vector<Case> cases = {
      {"complete.kovra", journal.backup, true, "", 2, 2},
      {"truncated.kovra", journal.backup.substr(0, journal.backup.size() * 2 / 3), false, "ends early", -1, 2},
      {"damaged.kovra", damaged_image_backup(), false, "trade " + uid(21) + ", image " + uid(22), 1, 1},
      {"notjson.kovra", "this is not a journal", false, "not a valid JSON document", 0, 0},
  };
  for (const auto& c : cases) write_file(dir / c.name, c.text);

  Reply list = reply_of(journal.app.client().Get("/api/backups"));
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body["journal_empty"], false);
  EXPECT_GT(list.body["free_bytes"].get<std::uint64_t>(), 0u);
  std::map<std::string, Json> listed;
  std::uint64_t sizes = 0;
  for (const auto& b : list.body["backups"]) {
    listed[b["name"]] = b;
    // latest.kovra is left out of the sum because it may share its bytes with the time-stamped
    // backup, and would then be counted twice.
    if (b["name"] != "latest.kovra") sizes += b["size"].get<std::uint64_t>();
  }
  // latest.kovra is a copy or a hard link of the newest backup; either way
  // the total counts the folder's bytes once per file on disk.
  EXPECT_GE(list.body["total_bytes"].get<std::uint64_t>(), sizes);
  ASSERT_TRUE(listed.contains("latest.kovra"));
  EXPECT_EQ(listed["latest.kovra"]["trades"], 2);
  EXPECT_EQ(listed["latest.kovra"]["accounts"], 2);
  EXPECT_EQ(listed["latest.kovra"]["complete"], true);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(listed.contains(c.name));
    EXPECT_EQ(listed[c.name]["size"], c.text.size());
    // The damaged file is the one case where the two readings differ: its brackets and strings are
    // in order, so the listing calls it complete while the check reports the image.
    EXPECT_EQ(listed[c.name]["complete"], c.ok || std::string(c.name) == "damaged.kovra");
    EXPECT_EQ(listed[c.name]["accounts"], c.accounts);
    if (c.trades >= 0) {
      EXPECT_EQ(listed[c.name]["trades"], c.trades);
    }

    Reply v = post(journal.app, std::string("/api/backups/") + c.name + "/verify");
    ASSERT_EQ(v.status, 200);
    EXPECT_EQ(v.body["ok"], c.ok) << v.body;
    if (c.ok) {
      EXPECT_EQ(v.body["problems"], Json::array());
      // The one image of the first trade and the two of the second.
      EXPECT_EQ(v.body["images"], 3);
    } else {
      ASSERT_FALSE(v.body["problems"].empty());
      EXPECT_NE(v.body["problems"][0].get<std::string>().find(c.problem), std::string::npos) << v.body;
    }
  }
}

// The listing reads a file by its brackets and strings alone: texts that
// hold brackets, quotation marks and backslashes (also one split across the
// reader's 1 MiB pieces), duplicate keys and the file's end must all count.
TEST(BackupFiles, TheListingsReadingOfAFile) {
  TempDir dir;
  const std::string head = R"({"app": "Kovra Journal", "exported_at": "2026-01-02T03:04:05", )";
  const std::size_t piece = 1 << 20;
  std::string split = head + R"("trades": [{"notes": ")";
  // Pads the text to 1048575 bytes, so that the backslash is the last byte of the first piece and
  // the quotation mark it escapes is the first byte of the second. A reader that forgot the
  // backslash between pieces would end the text there and take the next brace for structure.
  split += std::string(piece - 1 - split.size(), 'a') + R"(\"}"}]})";
  struct Case {
    const char* name;
    std::string text;
    bool complete;
    std::int64_t trades, accounts;
  };
  // Only lists at the top level count: the "trades" nested inside a trade adds nothing to the 1.
  // An entry counts from its opening brace: 25 characters past the head, the cut falls right after
  // the second trade's brace, giving 2. Of two lists with the same key the last wins, so three
  // entries and then one give 1. Counts are still reported when the document is incomplete or
  // belongs to another app.
  const std::vector<Case> cases = {
      {"brackets and quotes inside texts",
       head + R"("accounts": [{"id": "a", "name": "x]}\\"}, {"id": "b"}], "trades": [{"notes": "} ] \" [ {", )"
              R"("images": [{"data": "AAAA"}], "nested": {"trades": [{}, {}]}}]})",
       true, 1, 2},
      {"an escaped quotation mark split across two pieces", split, true, 1, 0},
      {"blanks after the end", head + R"("trades": []})" + " \n", true, 0, 0},
      {"cut off", (head + R"("trades": [{"id": "x"}, {"id": "y"}]})").substr(0, head.size() + 25), false, 2, 0},
      {"something after the end", head + R"("trades": []} {})", false, 0, 0},
      {"brackets that do not match", head + R"("trades": [}})", false, 0, 0},
      {"an array as the document", R"([{"app": "Kovra Journal"}])", false, 0, 0},
      {"another app", R"({"app": "Other", "trades": [{}]})", false, 1, 0},
      {"the last trades list counts", head + R"("trades": [{}, {}, {}], "trades": [{}]})", true, 1, 0},
      {"empty", "", false, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir.path() / ("case" + std::to_string(n++) + ".kovra");
    write_file(file, c.text);
    BackupSummary s = summarize_backup(file);
    EXPECT_EQ(s.complete, c.complete);
    EXPECT_EQ(s.trades, c.trades);
    EXPECT_EQ(s.accounts, c.accounts);
    // The complete cases all begin with head, so they share this one export time.
    if (c.complete) {
      EXPECT_EQ(s.exported_at, "2026-01-02T03:04:05");
    }
  }
}

// An image without data was already missing when the document was written, so the check keeps it
// in a count of its own and still answers ok.
TEST(BackupFiles, ACheckCountsImagesThatWereMissingWithoutCallingThemDamage) {
  TestApp app;
  Json doc = {
      {"app", "Kovra Journal"},
      {"trades", Json::array({trade_entry(uid(30), "", Json::array({{{"id", uid(31)}, {"filename", "gone.png"}}}))})}};
  write_file(app.ctx().backups_dir / "gone.kovra", doc.dump());
  Reply v = post(app, "/api/backups/gone.kovra/verify");
  ASSERT_EQ(v.status, 200);
  EXPECT_EQ(v.body["ok"], true);
  EXPECT_EQ(v.body["images_without_data"], 1);
}

// A backup as large as the disk's free space: the next one would leave less
// than 1 GB, so the listing says so (the file is sparse and takes no room).
TEST(BackupFiles, TheListingWarnsWhenTheNextBackupWouldLeaveLessThanOneGigabyte) {
  TestApp app;
  Reply before = reply_of(app.client().Get("/api/backups"));
  ASSERT_EQ(before.status, 200);
  const auto free_bytes = before.body["free_bytes"].get<std::uint64_t>();
  // With at least 2000000000 bytes free the file made below is no smaller than 1500000000 bytes,
  // and the first low_space answer can be expected to be false.
  if (free_bytes < 2000000000) GTEST_SKIP() << "the disk is already nearly full";
  EXPECT_EQ(before.body["low_space"], false);
  EXPECT_EQ(before.body["backups"], Json::array());
  EXPECT_EQ(before.body["journal_empty"], true);
  const fs::path huge = app.ctx().backups_dir / "kovra_backup_20991231_000000.kovra";
  write_file(huge, "");
  // The size leaves 500000000 bytes of the free space measured before, which is under the 1 GB
  // limit. Growing an empty file this way writes no data, so the free space itself hardly moves.
  fs::resize_file(huge, free_bytes - 500000000);
  Reply after = reply_of(app.client().Get("/api/backups"));
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.body["low_space"], true);
  // The next backup is estimated at the size of the one already there, and this is the only file
  // in the folder.
  EXPECT_EQ(after.body["next_backup_bytes"], free_bytes - 500000000);
  // A file of nothing but zero bytes holds no document, yet it is listed and its size counts.
  EXPECT_EQ(after.body["backups"][0]["complete"], false);
}

// ---- names

std::set<std::string> folder(const fs::path& dir) {
  // Collects names only, so comparing two results shows files added or removed but not changed
  // contents.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Writes the request by hand so that the target reaches the program exactly as given, without a
// client decoding or tidying it. Host and Origin are the program's own, which lets the request
// past the cross-origin guard to the name check. A response that cannot be read comes back as an
// empty RawResponse.
RawResponse raw_post(const TestApp& app, const std::string& target) {
  RawConnection c(app.port());
  EXPECT_TRUE(c.send("POST " + target + " HTTP/1.1\r\nHost: " + app.host() + "\r\nOrigin: " + app.origin() +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  return c.read_response().value_or(RawResponse{});
}

TEST(BackupFiles, OnlyAListedNameReachesAFile) {
  TwoAccountJournal journal;
  TestApp& app = journal.app;
  // A document beside the backups folder that a climbing name would reach.
  write_file(app.ctx().data_dir / "outside.kovra", journal.backup);
  // These snapshots are taken while no backup is under way, since the journal's constructor waited
  // for its last one. Otherwise a late backup would change the folder and the count without any
  // request being at fault.
  const std::string db_before = read_file(app.ctx().db_path);
  const auto backups_before = folder(app.ctx().backups_dir);
  const std::uint64_t backups_done = app.backups_done();
  const Json trades_before = rows(app, TRADES);
  // %2F keeps a slash inside one path segment, so such a name still fits the route and becomes a
  // path only when decoded. The list mixes names that climb, absolute paths, a hidden name and
  // plain names that are not in the listing.
  const std::string names[] = {
      "..%2Ftrades.db",
      "..",
      "%2E%2E",
      "..%2Foutside.kovra",
      "%2Fetc%2Fpasswd",
      "%2F" + (app.ctx().data_dir / "outside.kovra").relative_path().string(),  // absolute
      "latest.kovra%2F..",
      ".latest.kovra",
      "outside.kovra",
      "not-listed.kovra",
      "latest.kovra.tmp",
      "trades.db",
  };
  for (const auto& name : names) {
    for (const char* action : {"verify", "restore"}) {
      SCOPED_TRACE(name + " " + action);
      auto r = raw_post(app, "/api/backups/" + name + "/" + action);
      // Either status is a refusal, and the test leaves open which one a given name gets.
      EXPECT_TRUE(r.status == 400 || r.status == 404) << r.status << " " << r.body;
    }
  }
  // The same names with the segment as sent, never decoded by a client.
  auto r = raw_post(app, "/api/backups/../restore");
  EXPECT_EQ(r.status, 400);
  // Pins the whole body, including the newline at its end.
  EXPECT_EQ(r.body, "{\"error\":\"Invalid backup name\"}\n");
  EXPECT_EQ(rows(app, TRADES), trades_before);
  EXPECT_EQ(read_file(app.ctx().db_path), db_before);
  EXPECT_EQ(folder(app.ctx().backups_dir), backups_before);
  // A restore that had gone through would have been a change and led to another backup, so an
  // equal count supports the comparisons above.
  EXPECT_EQ(app.backups_done(), backups_done);
}

// The guard stands before these routes as before every other.
TEST(BackupFiles, CrossOriginRequestsAreRefused) {
  // The journal has a real latest.kovra, so both paths name a listed file and a 403 can only come
  // from the foreign Origin, not from a bad name.
  TwoAccountJournal journal;
  const Json trades_before = rows(journal.app, TRADES);
  for (const char* path : {"/api/backups/latest.kovra/restore", "/api/backups/latest.kovra/verify"}) {
    httplib::Client c("127.0.0.1", journal.app.port());
    auto r = c.Post(path, httplib::Headers{{"Origin", "http://evil.example"}}, "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
  }
  EXPECT_EQ(rows(journal.app, TRADES), trades_before);
}

}  // namespace
}  // namespace kovra::test
