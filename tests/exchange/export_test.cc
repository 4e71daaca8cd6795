// The export document: its text form, its content and the download route.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <thread>

#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra {
namespace {
namespace fs = std::filesystem;
using test::TestApp;

// ACC1 becomes the identifier of the account a new journal starts with, ACC2 that of an account a
// test inserts itself. Being fixed, both can stand in the expected text of a document.
constexpr const char* ACC1 = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* ACC2 = "aaaaaaaa-0000-4000-8000-000000000002";

// Changes the journal behind the routes, through a connection opened for this one call. The text
// may hold several statements separated by semicolons. Values are pasted in without escaping, so
// they must not contain a single quote.
void sql(const TestApp& app, const std::string& text) {
  auto db = get_db(app.ctx().db_path);
  db.exec(text);
}

// The default account under a known identifier and creation time.
void fix_default_account(const TestApp& app) {
  // The UPDATE of accounts has no WHERE, so this must run while the default account is the only
  // one, before ACC2 is inserted. The setting changes in the same call; otherwise the active
  // account would name an identifier that no longer exists.
  sql(app, std::string("UPDATE accounts SET id = '") + ACC1 + "', created_at = '2025-01-01 00:00:00';" +
               "UPDATE account_settings SET value = '" + ACC1 + "' WHERE key = 'active_account_id';");
}

std::string export_body(const TestApp& app) {
  auto res = app.client().Get("/api/export");
  EXPECT_TRUE(res);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the check above only records
  // the failure, and this return keeps the null result from being dereferenced.
  if (!res) return "";
  EXPECT_EQ(res->status, 200);
  return res->body;
}

// The document with its one time-dependent value replaced by "T"; unchanged
// when that value is missing or not of the form YYYY-MM-DDTHH:MM:SS[.ffffff].
std::string without_time(const std::string& doc) {
  // The fraction is either absent or exactly six digits, and regex_match must cover the whole
  // value, so a trailing "Z" or a three-digit fraction counts as malformed.
  static const std::regex form("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?");
  const std::string key = "\"exported_at\": \"";
  auto start = doc.find(key);
  if (start == std::string::npos) return doc;
  start += key.size();
  auto end = doc.find('"', start);
  if (end == std::string::npos || !std::regex_match(doc.substr(start, end - start), form)) return doc;
  // Only the characters between the quotes are replaced: "exported_at": "2025-01-01T00:00:00"
  // becomes "exported_at": "T", and the closing quote at end is kept.
  return doc.substr(0, start) + "T" + doc.substr(end);
}

TEST(ExportTextForm, ValuesAreWrittenInTheExportForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // In the invalid UTF-8 case the literals are split because a "b" right after \xff would be read
  // as another hex digit. Each bad or cut-off byte comes out as U+FFFD, the bytes ef bf bd.
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {0.1, "0.1"},
      {50000.0, "50000.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {1, "1"},
      {-42, "-42"},
      {nullptr, "null"},
      {"\x01\x1f\n\r\t\b\f\"\\/", "\"\\u0001\\u001f\\n\\r\\t\\b\\f\\\"\\\\/\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 \x7f", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \x7f\""},
      // Bytes that are not UTF-8 would make the whole file unreadable as JSON.
      {"a\xff"
       "b\xc3",
       "\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd\""},
      {Json::parse(R"({"b": 1, "a": [1, 2.5, "x"], "c": {}})"), R"({"b": 1, "a": [1, 2.5, "x"], "c": {}})"},
      {Json::array(), "[]"},
  };
  // The object case also proves that keys keep their order: "b" is still written before "a".
  for (const auto& c : cases) EXPECT_EQ(to_export_json(c.value), c.text) << c.text;
}

TEST(ExportDocument, EmptyJournalHoldsTheDefaultAccount) {
  TestApp app;
  fix_default_account(app);
  std::string doc = export_body(app);
  EXPECT_EQ(without_time(doc),
            std::string(R"({"app": "Kovra Journal", "version": "1.0.0", "exported_at": "T", "trade_count": 0, )") +
                R"("accounts": [{"id": ")" + ACC1 +
                R"(", "name": "Main Account", "starting_balance": 50000.0, "daily_loss_limit": 0.0, )" +
                R"("sort_order": 0, "created_at": "2025-01-01 00:00:00"}], "active_account_id": ")" + ACC1 +
                R"(", "trades": []})");
  // Needed beside the comparison above: a document that held a literal "T" as its time would match
  // the expected text, because without_time returns malformed values unchanged.
  EXPECT_NE(without_time(doc), doc) << "exported_at missing or malformed";
}

// Every kind of value and image in one small journal, compared byte for byte.
TEST(ExportDocument, WholeJournalByteForByte) {
  TestApp app;
  fix_default_account(app);
  const fs::path up = app.ctx().uploads_dir;
  // The contents cover base64 with and without padding: "hi" gives "aGk=", "abc" gives "YWJj". The
  // upper-case and the missing extension lead to image/png and image/jpeg.
  test::write_file(up / "b1.PNG", "hi");
  test::write_file(up / "b2", "abc");
  // The length is passed explicitly because the leading zero byte would otherwise end the string
  // at once. The two bytes 00 ff give "AP8=".
  test::write_file(up / "b3.webp", std::string("\0\xff", 2));
  // The values are positional, so they must follow the column order of trade_images. 'TH' and 'x'
  // fill columns that the expected document does not show.
  auto image_row = [&](const char* id, const char* trade, const char* name, const char* file, int order) {
    return std::string("INSERT INTO trade_images VALUES ('") + id + "', '" + trade + "', '" + name + "', '" +
           (up / file).string() + "', 'TH', " + std::to_string(order) + ", 'x')";
  };
  // Rows go in out of order on purpose: t2 before t1 and i2 before i1 before i0, while the
  // document lists trades by date and images by sort_order. 9e999 overflows a double and is stored
  // as infinity. No file is written for gone.png, so i0 must appear without "data" and
  // "mime_type".
  const std::string statements[] = {
      std::string("INSERT INTO accounts VALUES ('") + ACC2 + "', 'Evals', 25000.5, 500, 1, '2025-01-02 00:00:00')",
      std::string("INSERT INTO trades VALUES ('t2', '2025-03-02', '', 'ES', 'reversal', 'short', 10.25, 9.75, 100, ") +
          "-50, 2, 'loss', '', '', '2025-03-02 10:00:00', '2025-03-02 10:00:00', '" + ACC2 + "')",
      std::string("INSERT INTO trades VALUES ('t1', '2025-03-01', '09:30', 'NQ', 'continuation', 'long', NULL, ") +
          "2e16, 250, 9e999, 1, 'win', 'caf\xc3\xa9 \xf0\x9f\x98\x80\nline', 'a,b', '2025-03-01 10:00:00', " +
          "'2025-03-01 11:00:00', '" + ACC1 + "')",
      image_row("i2", "t1", "two.png", "b2", 2),
      image_row("i1", "t1", "one.png", "b1.PNG", 1),
      image_row("i0", "t1", "gone.png", "gone.png", 0),
      image_row("i3", "t2", "w.webp", "b3.webp", 0),
  };
  for (const auto& statement : statements) sql(app, statement);
  std::string doc = export_body(app);
  // Whole numbers given for the money columns come back as doubles, so 500 is expected as 500.0
  // and 250 as 250.0, while contracts stays 1. Inside the raw strings \n is a backslash and an n,
  // which is the escaped form of the line break in the notes.
  std::string expected =
      std::string(R"({"app": "Kovra Journal", "version": "1.0.0", "exported_at": "T", "trade_count": 2, )") +
      R"("accounts": [)" + R"({"id": ")" + ACC1 +
      R"(", "name": "Main Account", "starting_balance": 50000.0, "daily_loss_limit": 0.0, )" +
      R"("sort_order": 0, "created_at": "2025-01-01 00:00:00"}, )" + R"({"id": ")" + ACC2 +
      R"(", "name": "Evals", "starting_balance": 25000.5, "daily_loss_limit": 500.0, )" +
      R"("sort_order": 1, "created_at": "2025-01-02 00:00:00"}], "active_account_id": ")" + ACC1 + R"(", "trades": [)" +
      R"({"id": "t1", "date": "2025-03-01", "time": "09:30", "instrument": "NQ", "model_type": "continuation", )" +
      R"("direction": "long", "entry_price": null, "exit_price": 2e+16, "risk_amount": 250.0, "pnl": Infinity, )" +
      R"("contracts": 1, "outcome": "win", "notes": "café 😀\nline", "tags": "a,b", )" +
      R"("created_at": "2025-03-01 10:00:00", "updated_at": "2025-03-01 11:00:00", "account_id": ")" + ACC1 +
      R"(", "images": [{"id": "i0", "filename": "gone.png", "sort_order": 0}, )" +
      R"({"id": "i1", "filename": "one.png", "sort_order": 1, "data": "aGk=", "mime_type": "image/png"}, )" +
      R"({"id": "i2", "filename": "two.png", "sort_order": 2, "data": "YWJj", "mime_type": "image/jpeg"}]}, )" +
      R"({"id": "t2", "date": "2025-03-02", "time": "", "instrument": "ES", "model_type": "reversal", )" +
      R"("direction": "short", "entry_price": 10.25, "exit_price": 9.75, "risk_amount": 100.0, "pnl": -50.0, )" +
      R"("contracts": 2, "outcome": "loss", "notes": "", "tags": "", "created_at": "2025-03-02 10:00:00", )" +
      R"("updated_at": "2025-03-02 10:00:00", "account_id": ")" + ACC2 +
      R"(", "images": [{"id": "i3", "filename": "w.webp", "sort_order": 0, "data": "AP8=", )" +
      R"("mime_type": "image/webp"}]}]})";
  EXPECT_EQ(without_time(doc), expected);
  // Compared with the untouched body, time included, so the file on disk must come from the same
  // build as the answer.
  EXPECT_EQ(test::read_file(app.ctx().data_dir / "kovra_export.kovra"), doc);
}

// Only the last extension counts, in any letter case: x.png.txt is not a PNG, and unlisted or
// missing extensions fall back to image/jpeg. The files hold just "x", so the type cannot come
// from their content.
TEST(ExportDocument, MimeTypeFollowsTheStoredExtension) {
  struct Case {
    const char* file;
    const char* mime;
  } cases[] = {
      {"a.png", "image/png"},  {"a.PNG", "image/png"},      {"a.jpg", "image/jpeg"},  {"a.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},  {"a.WebP", "image/webp"},    {"a.bmp", "image/bmp"},   {"a.tiff", "image/jpeg"},
      {"noext", "image/jpeg"}, {"x.png.txt", "image/jpeg"}, {"a.b.gif", "image/gif"},
  };
  TestApp app;
  sql(app, "INSERT INTO trades (id, date, model_type, direction) VALUES ('t', '2025-01-01', 'reversal', 'long')");
  int order = 0;
  for (const auto& c : cases) {
    // A folder per case keeps a.png and a.PNG two separate files even where file names ignore
    // case.
    fs::path dir = app.ctx().uploads_dir / std::to_string(order);
    fs::create_directories(dir);
    test::write_file(dir / c.file, "x");
    std::string n = std::to_string(order);
    // The filename column is the constant 'f', so the type can only come from filepath. sort_order
    // equals the index of the case, which lets images[i] be checked against cases[i] below.
    sql(app, "INSERT INTO trade_images (id, trade_id, filename, filepath, sort_order) VALUES ('" + n +
                 "', 't', 'f', '" + (dir / c.file).string() + "', " + n + ")");
    ++order;
  }
  Json doc = test::parse_json(export_body(app));
  const Json& images = doc["trades"][0]["images"];
  // Must stop the test on a mismatch, since the loop below indexes images by the number of cases.
  ASSERT_EQ(images.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(images[i]["mime_type"], cases[i].mime) << cases[i].file;
}

// After the program folder moved, stored paths name the old place; the files
// are found in the current uploads folder by their identifier names.
TEST(ExportDocument, ImagesOfAMovedJournalFolderAreFound) {
  TestApp app;
  const std::string uuid_name = "0f8e2a44-5b7c-4d1e-9a3b-6c2d1e0f9a8b.png";
  test::write_file(app.ctx().uploads_dir / uuid_name, "hi");
  // This file does exist in the current folder, yet its name is not an identifier. The image must
  // therefore stay without data rather than be matched by a name that might belong to another
  // file.
  test::write_file(app.ctx().uploads_dir / "plain.png", "hi");
  sql(app,
      "INSERT INTO trades (id, date, model_type, direction) VALUES ('t', '2025-01-01', 'reversal', 'long');"
      "INSERT INTO trade_images (id, trade_id, filename, filepath, sort_order) VALUES "
      "('moved', 't', 'a.png', '/old/place/data/uploads/" +
          uuid_name +
          "', 0), "
          "('other', 't', 'b.png', '/old/place/data/uploads/plain.png', 1)");
  // Copied into a value because the parsed document is a temporary that is gone after this
  // statement; a reference into it would dangle.
  Json images = test::parse_json(export_body(app))["trades"][0]["images"];
  EXPECT_EQ(images[0], Json::parse(R"({"id": "moved", "filename": "a.png", "sort_order": 0, "data": "aGk=",
                                       "mime_type": "image/png"})"));
  EXPECT_EQ(images[1], Json::parse(R"({"id": "other", "filename": "b.png", "sort_order": 1})"));
}

// A journal made before "outcome" and "account_id" existed gets both columns
// appended by the migrations; the trade objects keep that order.
TEST(ExportDocument, EarlierLayoutKeepsItsColumnOrder) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "data");
  {
    // The inner block closes this connection before the app opens the same database.
    SQLite::Database db((dir.path() / "data" / "trades.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(R"(CREATE TABLE trades (id TEXT PRIMARY KEY, date TEXT NOT NULL, time TEXT DEFAULT '',
      instrument TEXT DEFAULT 'NQ', model_type TEXT NOT NULL, direction TEXT NOT NULL, entry_price REAL,
      exit_price REAL, risk_amount REAL NOT NULL DEFAULT 0, pnl REAL NOT NULL DEFAULT 0, contracts INTEGER DEFAULT 1,
      notes TEXT DEFAULT '', tags TEXT DEFAULT '', created_at TEXT DEFAULT (datetime('now')),
      updated_at TEXT DEFAULT (datetime('now'))))");
    db.exec("INSERT INTO trades (id, date, model_type, direction) VALUES ('old', '2024-05-01', 'reversal', 'long')");
  }
  TestApp app(dir.path(), true);
  Json doc = test::parse_json(export_body(app));
  // Collects the keys in the order the parsed object yields them; comparing whole objects would
  // not state the order this test is about.
  std::vector<std::string> keys;
  for (auto it = doc["trades"][0].begin(); it != doc["trades"][0].end(); ++it) keys.push_back(it.key());
  // "outcome" comes after "updated_at" here, whereas a new journal has it between "contracts" and
  // "notes". "images" is not a column and still comes last.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "date", "time", "instrument", "model_type", "direction",
                                            "entry_price", "exit_price", "risk_amount", "pnl", "contracts", "notes",
                                            "tags", "created_at", "updated_at", "outcome", "account_id", "images"}));
  // The old row had no account, so the migration must have given it to the active one.
  EXPECT_EQ(doc["trades"][0]["account_id"], doc["active_account_id"]);
}

TEST(ExportRoute, DownloadHeadersAndNoBackup) {
  TestApp app;
  auto client = app.client();
  auto first = client.Get("/api/export");
  ASSERT_TRUE(first);
  // Makes the second document differ from the first, so the file check below can tell a replaced
  // file from a stale one.
  sql(app, "INSERT INTO trades (id, date, model_type, direction) VALUES ('t', '2025-01-01', 'reversal', 'long')");
  auto second = client.Get("/api/export");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->get_header_value("Content-Disposition"), "attachment; filename=\"kovra_export.kovra\"");
  EXPECT_EQ(second->get_header_value("Content-Type"), "application/octet-stream");
  // Sent as any other file: validators, and revalidated by the browser.
  EXPECT_EQ(second->get_header_value("Cache-Control"), "no-cache");
  EXPECT_FALSE(second->get_header_value("ETag").empty());
  EXPECT_FALSE(second->get_header_value("Last-Modified").empty());
  EXPECT_EQ(test::parse_json(second->body)["trade_count"], 1);
  // The second export replaced the first; no private file is left behind.
  EXPECT_EQ(test::read_file(app.ctx().data_dir / "kovra_export.kovra"), second->body);
  for (const auto& entry : fs::directory_iterator(app.ctx().data_dir))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  // Waiting comes first, so that a backup wrongly started by an export would be finished and
  // counted by the two checks that follow.
  EXPECT_TRUE(app.wait_backups_idle());
  EXPECT_EQ(app.backups_done(), 0u);
  EXPECT_TRUE(fs::is_empty(app.ctx().backups_dir));
}

// A failed build answers 500 and leaves the previous export file whole and
// no partial file behind.
TEST(ExportRoute, FailedBuildKeepsThePreviousFile) {
  struct Case {
    const char* name;
    const char* breakage;
  } cases[] = {
      {"unreadable table", "ALTER TABLE trade_images RENAME TO hidden"},
      // A regular file whose reading fails half-way into the document.
      {"unreadable image",
       "INSERT INTO trade_images (id, trade_id, filename, filepath) VALUES "
       "('bad', 't', 'x.png', '/proc/self/mem')"},
  };
  // A new app per case, because the breakage stays in the database and would spoil the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    sql(app, "INSERT INTO trades (id, date, model_type, direction) VALUES ('t', '2025-01-01', 'reversal', 'long')");
    // This successful export creates the file that the failed one must leave alone; its body is
    // what the file should still hold.
    std::string before = export_body(app);
    sql(app, c.breakage);
    auto res = app.client().Get("/api/export");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(test::read_file(app.ctx().data_dir / "kovra_export.kovra"), before);
    for (const auto& entry : fs::directory_iterator(app.ctx().data_dir))
      EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
}

// An export file that cannot be replaced (a folder in its place) answers 500
// and leaves no copy of the journal behind under another name.
TEST(ExportRoute, ATargetThatCannotBeReplacedLeavesNoCopy) {
  TestApp app;
  // The inner folder makes the target non-empty, so neither a rename over it nor a plain remove
  // can clear it, and it shows afterwards that nothing was deleted.
  fs::create_directories(app.ctx().data_dir / "kovra_export.kovra" / "inside");
  auto res = app.client().Get("/api/export");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_TRUE(fs::is_directory(app.ctx().data_dir / "kovra_export.kovra" / "inside"));
  for (const auto& entry : fs::directory_iterator(app.ctx().data_dir))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

// A backup is the export document in the same text form, and latest.kovra a
// copy of the newest time-stamped file.
TEST(ExportRoute, BackupsHoldTheSameDocument) {
  TestApp app;
  test::write_file(app.ctx().uploads_dir / "a.gif", "GIF89a");
  sql(app,
      "INSERT INTO trades (id, date, model_type, direction, notes) VALUES ('t', '2025-01-01', 'reversal', "
      "'long', 'n\xc3\xa9');"
      "INSERT INTO trade_images (id, trade_id, filename, filepath) VALUES ('i', 't', 'a.gif', '" +
          (app.ctx().uploads_dir / "a.gif").string() + "')");
  trigger_backup(app.ctx());
  // The backup is written in the background, so the folder may only be listed once it is done. The
  // direct SQL above asks for none, which is why exactly one stamped file is expected.
  ASSERT_TRUE(app.wait_backups(1));
  std::vector<fs::path> stamped;
  for (const auto& e : fs::directory_iterator(app.ctx().backups_dir))
    if (e.path().filename().string().starts_with("kovra_backup_")) stamped.push_back(e.path());
  ASSERT_EQ(stamped.size(), 1u);
  std::string backup = test::read_file(stamped[0]);
  EXPECT_EQ(test::read_file(app.ctx().backups_dir / "latest.kovra"), backup);
  // The two documents are built at different moments, so the time is taken out of both; everything
  // else must match to the byte.
  EXPECT_EQ(without_time(backup), without_time(export_body(app)));
  // Guards against both documents lacking the image in the same way. "GIF89a" is "R0lGODlh" in
  // base64.
  EXPECT_NE(backup.find("\"data\": \"R0lGODlh\", \"mime_type\": \"image/gif\""), std::string::npos);
}

// Exports running at the same time each send one whole document, never a mix
// of two, and the file left behind is one of them.
TEST(ExportRoute, ConcurrentExportsDoNotInterleave) {
  TestApp app;
  // 3 MiB makes the builds long enough to overlap, and being a multiple of three it encodes
  // without padding: 3145728 / 3 * 4 = 4194304 characters, the size checked below.
  test::write_file(app.ctx().uploads_dir / "big.png", std::string(3 << 20, 'x'));
  sql(app,
      "INSERT INTO trades (id, date, model_type, direction) VALUES ('t', '2025-01-01', 'reversal', 'long');"
      "INSERT INTO trade_images (id, trade_id, filename, filepath) VALUES ('i', 't', 'big.png', '" +
          (app.ctx().uploads_dir / "big.png").string() + "')");
  constexpr int N = 6;
  std::vector<std::string> bodies(N);
  std::vector<std::thread> threads;
  // The vector has its full size beforehand and each thread writes only its own element, so no
  // lock is needed. i is captured by value because the loop goes on changing it.
  for (int i = 0; i < N; ++i) threads.emplace_back([&, i] { bodies[i] = export_body(app); });
  for (auto& t : threads) t.join();
  for (const auto& body : bodies) {
    EXPECT_EQ(without_time(body), without_time(bodies[0]));
    EXPECT_EQ(test::parse_json(body)["trades"][0]["images"][0]["data"].get<std::string>().size(), (3u << 20) / 3 * 4);
  }
  std::string left = test::read_file(app.ctx().data_dir / "kovra_export.kovra");
  // The time is not removed here: the file must equal one body completely, not a mixture of
  // several.
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), left), bodies.end());
}

// Trades added while a document is read never make "trade_count" disagree
// with the trades written.
TEST(ExportRoute, CountAndTradesAgreeWhileWritersGoOn) {
  TestApp app;
  std::atomic<bool> done{false};
  // The writer has its own connection and each insert commits by itself, so new trades can land at
  // any moment of an export, including between counting and reading.
  std::thread writer([&] {
    auto db = get_db(app.ctx().db_path);
    for (int i = 0; !done; ++i) {
      SQLite::Statement ins(db,
                            "INSERT INTO trades (id, date, model_type, direction) VALUES (?, ?, 'reversal', 'long')");
      ins.bind(1, "w" + std::to_string(i));
      // Dates alternate between the far past and the far future, so in date order new trades
      // appear both before and after whatever the export is reading.
      ins.bind(2, i % 2 ? "2000-01-01" : "2999-01-01");
      ins.exec();
    }
  });
  for (int i = 0; i < 20; ++i) {
    Json doc = test::parse_json(export_body(app));
    // Holds only if the count and the rows come from the same state of the database; the number
    // itself differs from run to run.
    EXPECT_EQ(doc["trade_count"], doc["trades"].size());
  }
  // Must be set before join, or the writer would never end. The loop above uses EXPECT, so a
  // failed comparison still gets here instead of returning with the thread running.
  done = true;
  writer.join();
}

}  // namespace
}  // namespace kovra
