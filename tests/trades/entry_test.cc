// Creating, editing and deleting trades over HTTP against a real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "support/image_fixture.h"
#include "trades/trade_requests.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

// Gives JSON null when no row has the id, which is how the delete test sees that a trade is gone.
Json trade_row(const TestApp& app, const std::string& id) {
  Json rows = query_rows(app, "SELECT * FROM trades WHERE id = ?", id);
  return rows.empty() ? Json(nullptr) : rows[0];
}

// Keeps duplicates, so comparing with an exact list also catches two images that share a number.
std::vector<std::int64_t> sort_orders(const TestApp& app, const std::string& trade_id) {
  std::vector<std::int64_t> out;
  for (const auto& row :
       query_rows(app, "SELECT sort_order FROM trade_images WHERE trade_id = ? ORDER BY sort_order", trade_id))
    out.push_back(row["sort_order"]);
  return out;
}

// The form-derived columns of a trade, for comparing whole rows.
Json form_columns(const Json& row) {
  // Leaves out the id, account and timestamps, which differ between trades that were filled in
  // alike.
  Json out = Json::object();
  for (const char* key : {"date", "time", "instrument", "model_type", "direction", "entry_price", "exit_price",
                          "risk_amount", "pnl", "contracts", "outcome", "notes", "tags"})
    out[key] = row[key];
  return out;
}

// What a trade holds when the form gave nothing but a date. Creating and editing are both checked
// against it, so the two must share their defaults.
Json defaults_with_date(const std::string& date) {
  return {{"date", date},
          {"time", ""},
          {"instrument", "NQ"},
          {"model_type", "continuation"},
          {"direction", "long"},
          {"entry_price", nullptr},
          {"exit_price", nullptr},
          {"risk_amount", 0.0},
          {"pnl", 0.0},
          {"contracts", 1},
          {"outcome", ""},
          {"notes", ""},
          {"tags", ""}};
}

TEST(TradeEntry, CreateWithoutFieldsStoresTheDefaultsInTheActiveAccount) {
  TestApp app;
  // Read before the request, so that a backup caused by it counts as new.
  std::uint64_t backups = app.backups_done();
  Reply r = to_reply(app.client().Post("/api/trades"));
  ASSERT_EQ(r.status, 201) << r.raw;
  EXPECT_EQ(r.body["status"], "created");
  std::string id = r.body["id"];
  // The id must already be in normalized form: passing it through normalize_uuid changes nothing.
  // Its 36 characters are 32 hex digits and four dashes.
  EXPECT_EQ(normalize_uuid(id), id);
  EXPECT_EQ(id.size(), 36u);

  Json row = trade_row(app, id);
  EXPECT_EQ(form_columns(row), defaults_with_date(local_today()));
  // JSON equality treats 0 and 0.0 as the same number, so the row comparison above would not
  // notice an integer; the type needs its own check.
  EXPECT_TRUE(row["risk_amount"].is_number_float());
  EXPECT_EQ(row["account_id"], active_account(app));
  expect_backups_after(app, backups, 1, "create");
}

// Each row sends one field; the column it lands in must hold the value.
TEST(TradeEntry, EachFieldIsConvertedByItsRule) {
  TestApp app;
  struct Case {
    std::string field;
    std::string sent;
    Json stored;
  };
  // Prices that cannot be read, or are not finite, become null; risk_amount and pnl become 0.0
  // instead. A decimal comma or a thousands separator makes the whole value unreadable: "12,5"
  // gives null, not 12. Contracts are cut toward zero, so -2.9 gives -2, and finite values are
  // held within plus or minus 2000000000. "1e12" is therefore clamped, while "1e999" overflows to
  // infinity and takes the default 1. Texts are stored as sent, with their spaces.
  const Case cases[] = {
      {"date", "", ""},
      {"date", "not a date", "not a date"},
      {"time", "09:30", "09:30"},
      {"instrument", "", ""},
      {"instrument", "ES \xc3\xa9", "ES \xc3\xa9"},
      {"model_type", "reversal", "reversal"},
      {"direction", "short", "short"},
      {"entry_price", "0", 0.0},
      {"entry_price", "abc", nullptr},
      {"entry_price", "12,5", nullptr},
      {"entry_price", " 12.5 ", 12.5},
      {"entry_price", "-3e2", -300.0},
      {"entry_price", "", nullptr},
      {"entry_price", "inf", nullptr},
      {"entry_price", "NaN", nullptr},
      {"entry_price", "1e999", nullptr},
      {"exit_price", "19000.25", 19000.25},
      {"exit_price", "1,000", nullptr},
      {"risk_amount", "150", 150.0},
      {"risk_amount", "-20", -20.0},
      {"risk_amount", "", 0.0},
      {"risk_amount", "Infinity", 0.0},
      {"risk_amount", "-1e400", 0.0},
      {"pnl", "-87.5", -87.5},
      {"pnl", "nan", 0.0},
      {"pnl", "12.5.1", 0.0},
      {"contracts", "2.9", 2},
      {"contracts", "-2.9", -2},
      {"contracts", "-3", -3},
      {"contracts", "abc", 1},
      {"contracts", "1e3", 1000},
      {"contracts", "1e12", 2000000000},
      {"contracts", "-1e12", -2000000000},
      {"contracts", "inf", 1},
      {"contracts", "1e999", 1},
      {"contracts", "", 1},
      {"contracts", "0", 0},
      {"outcome", "", ""},
      {"outcome", "breakeven", "breakeven"},
      {"notes", "line1\nline2 \xf0\x9f\x93\x88", "line1\nline2 \xf0\x9f\x93\x88"},
      {"tags", "  Scalp, news ,", "  Scalp, news ,"},
  };
  for (const auto& c : cases) {
    Reply r = send_form(app, "POST", "/api/trades", {{c.field, c.sent, "", ""}});
    ASSERT_EQ(r.status, 201) << c.field << "=" << c.sent;
    Json row = trade_row(app, r.body["id"]);
    EXPECT_EQ(row[c.field], c.stored) << c.field << "=" << c.sent;
    // The table's float values must come back as floats: "150" has to be stored as 150.0, which
    // equality alone does not prove.
    if (c.stored.is_number_float()) {
      EXPECT_TRUE(row[c.field].is_number_float()) << c.field << "=" << c.sent;
    }
  }
}

TEST(TradeEntry, RepeatedFieldsTakeTheFirstAndUrlEncodedFormsWork) {
  TestApp app;
  Reply r = send_form(app, "POST", "/api/trades",
                      {{"pnl", "10", "", ""}, {"pnl", "20", "", ""}, {"direction", "short", "", ""}});
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(trade_row(app, r.body["id"])["pnl"], 10.0);

  // The same route also takes a urlencoded body. The %2C must be decoded to a comma after the
  // fields are split, giving the tags "a,b".
  Reply u = to_reply(
      app.client().Post("/api/trades", "instrument=CL&contracts=3&tags=a%2Cb", "application/x-www-form-urlencoded"));
  ASSERT_EQ(u.status, 201) << u.raw;
  Json row = trade_row(app, u.body["id"]);
  EXPECT_EQ(row["instrument"], "CL");
  EXPECT_EQ(row["contracts"], 3);
  EXPECT_EQ(row["tags"], "a,b");
}

// Refusals answer the first failure in the fixed order, change nothing, write
// no file and post no backup signal.
TEST(TradeEntry, RefusalsComeInOrderAndChangeNothing) {
  TestApp app;
  // One trade in the active account, one in another and one id that belongs to no trade. A trade
  // of another account must answer exactly like an unknown one.
  std::string mine = insert_trade(app, active_account(app));
  std::string theirs = insert_trade(app, other_account(app));
  std::string unknown = new_uuid();
  struct Case {
    std::string method;
    std::string path;
    httplib::MultipartFormDataItems form;
    int status;
    std::string error;
  };
  // The rows pin the order of the checks: the form of the id, then model_type, direction and
  // outcome, then whether the trade exists. So a malformed id wins over a bad model_type, and a
  // bad model_type wins over an unknown trade. Choices are case-sensitive, and an empty model_type
  // or direction is refused although a missing one takes its default.
  const Case cases[] = {
      {"POST", "/api/trades", {{"model_type", "Continuation", "", ""}}, 400, "Invalid model_type"},
      {"POST", "/api/trades", {{"model_type", "", "", ""}}, 400, "Invalid model_type"},
      {"POST",
       "/api/trades",
       {{"model_type", "breakout", "", ""}, {"direction", "up", "", ""}},
       400,
       "Invalid model_type"},
      {"POST", "/api/trades", {{"direction", "", "", ""}}, 400, "Invalid direction"},
      {"POST", "/api/trades", {{"direction", "Long", "", ""}, {"outcome", "won", "", ""}}, 400, "Invalid direction"},
      {"POST", "/api/trades", {{"outcome", "Win", "", ""}}, 400, "Invalid outcome"},
      {"PUT",
       "/api/trades/" + unknown,
       {{"date", "2026-01-01", "", ""}, {"model_type", "x", "", ""}},
       400,
       "Invalid model_type"},
      {"PUT",
       "/api/trades/" + mine,
       {{"date", "2026-01-01", "", ""}, {"outcome", "x", "", ""}},
       400,
       "Invalid outcome"},
      {"PUT", "/api/trades/not-a-uuid", {{"model_type", "x", "", ""}}, 400, "Invalid trade id"},
      {"PUT", "/api/trades/" + mine + "0", {{"date", "2026-01-01", "", ""}}, 400, "Invalid trade id"},
      {"PUT", "/api/trades/" + unknown, {{"date", "2026-01-01", "", ""}}, 404, "Trade not found"},
      {"PUT", "/api/trades/" + theirs, {{"date", "2026-01-01", "", ""}}, 404, "Trade not found"},
      {"DELETE", "/api/trades/%2e%2e", {}, 400, "Invalid trade id"},
      {"DELETE", "/api/trades/" + unknown, {}, 404, "Trade not found"},
      {"DELETE", "/api/trades/" + theirs, {}, 404, "Trade not found"},
  };
  // Ordered by id, so that the comparison after the loop cannot fail over mere row order.
  Json before = query_rows(app, "SELECT * FROM trades ORDER BY id");
  std::uint64_t backups = app.backups_done();
  // Taken by copy because the loop adds an image to the form, and the table is const.
  for (auto c : cases) {
    std::string what = c.method + " " + c.path;
    Reply r;
    if (c.method == "DELETE") {
      r = del(app, c.path);
    } else {
      // A good image goes with each refused save. If the server wrote files before checking the
      // fields, the upload folder would not be empty at the end.
      c.form.push_back(image_part("chart.png"));
      r = send_form(app, c.method, c.path, c.form);
    }
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.body, Json({{"error", c.error}})) << what;
  }
  EXPECT_EQ(query_rows(app, "SELECT * FROM trades ORDER BY id"), before);
  EXPECT_TRUE(upload_names(app).empty());
  EXPECT_TRUE(query_rows(app, "SELECT id FROM trade_images").empty());
  expect_backups_after(app, backups, 0, "refusals");
}

// Fills each form field with a value other than its default, then edits with a date alone. An edit
// replaces the whole form and does not merge: fields left out must fall back to the defaults, not
// keep their old values.
TEST(TradeEntry, EditRewritesEveryFieldWithCreateDefaults) {
  TestApp app;
  Reply created = send_form(app, "POST", "/api/trades",
                            {{"date", "2026-02-03", "", ""},
                             {"time", "10:15", "", ""},
                             {"instrument", "ES", "", ""},
                             {"model_type", "reversal", "", ""},
                             {"direction", "short", "", ""},
                             {"entry_price", "5000", "", ""},
                             {"exit_price", "4990", "", ""},
                             {"risk_amount", "100", "", ""},
                             {"pnl", "250", "", ""},
                             {"contracts", "4", "", ""},
                             {"outcome", "win", "", ""},
                             {"notes", "n", "", ""},
                             {"tags", "a,b", "", ""}});
  ASSERT_EQ(created.status, 201);
  std::string id = created.body["id"];
  // The backup of the create has to be finished before the count is read below, or it would be
  // taken for the backup of the edit.
  ASSERT_TRUE(app.wait_backups(1));
  {
    // Moves both timestamps far back. They have a resolution of one second, so an edit within the
    // second of the create could otherwise look as if it had not touched updated_at. The block
    // closes this connection before the next request.
    auto db = get_db(app.ctx().db_path);
    db.exec("UPDATE trades SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
  }
  std::uint64_t backups = app.backups_done();
  std::string upper = id;
  // An id written in capitals in the path must reach the trade stored under the lower-case one.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  Reply r = send_form(app, "PUT", "/api/trades/" + upper, {{"date", "2026-03-04", "", ""}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, Json({{"status", "updated"}}));

  Json row = trade_row(app, id);
  EXPECT_EQ(form_columns(row), defaults_with_date("2026-03-04"));
  EXPECT_EQ(row["created_at"], "2020-01-01 00:00:00");
  EXPECT_NE(row["updated_at"], "2020-01-01 00:00:00");
  EXPECT_EQ(row["account_id"], active_account(app));
  expect_backups_after(app, backups, 1, "edit");

  // An empty date counts as given and is stored as it is; the next test covers a date that is
  // missing altogether.
  Reply empty_date = send_form(app, "PUT", "/api/trades/" + id, {{"date", "", "", ""}});
  ASSERT_EQ(empty_date.status, 200);
  EXPECT_EQ(trade_row(app, id)["date"], "");
}

TEST(TradeEntry, EditWithoutDateFailsAndLeavesTradeAndImagesAlone) {
  TestApp app;
  // The trade starts with a tag and an image, so a partial edit would show as a changed row, a
  // changed image row or a different list of files.
  std::string id = insert_trade(app, active_account(app), {.date = "2026-01-09", .tags = "keep"});
  insert_image(app, id, 0);
  Json before = query_rows(app, "SELECT * FROM trades");
  Json images_before = query_rows(app, "SELECT * FROM trade_images");
  auto files_before = upload_names(app);
  std::uint64_t backups = app.backups_done();

  Reply r = send_form(app, "PUT", "/api/trades/" + id, {{"notes", "x", "", ""}, image_part("new.png")});
  // The framework's 500; it closes the connection after a failed request
  // with a body, which can cut the answer off before the client reads it.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(query_rows(app, "SELECT * FROM trades"), before);
  EXPECT_EQ(query_rows(app, "SELECT * FROM trade_images"), images_before);
  EXPECT_EQ(upload_names(app), files_before);
  expect_backups_after(app, backups, 0, "failed edit");
}

TEST(TradeEntry, ImageSortOrdersFollowBodyPositions) {
  TestApp app;
  // Create: positions count every part, skipped ones included.
  Reply created = send_form(app, "POST", "/api/trades",
                            {image_part("notes.txt"),
                             {"images", "x", "", ""},
                             image_part("a.png"),
                             image_part(".png"),
                             image_part("chart"),
                             image_part("b.JPG")});
  ASSERT_EQ(created.status, 201);
  // Position 0 is a text file, 1 has no file name, 3 is a bare extension and 4 has no extension.
  // What is left is a.png at 2 and b.JPG at 5, and the gaps are kept.
  EXPECT_EQ(sort_orders(app, created.body["id"]), (std::vector<std::int64_t>{2, 5}));

  std::string with_gaps = insert_trade(app, active_account(app));
  for (int order : {0, 1, 4}) insert_image(app, with_gaps, order);
  std::string without = insert_trade(app, active_account(app));
  for (const auto& id : {with_gaps, without}) {
    Reply r = send_form(app, "PUT", "/api/trades/" + id,
                        {{"date", "2026-01-05", "", ""}, image_part("x.png"), image_part("y.gif")});
    ASSERT_EQ(r.status, 200);
  }
  // An edit numbers its images from one past the highest order in use: after 0, 1, 4 come 5 and 6,
  // and the gap at 2 and 3 stays open. A trade without images starts at 0, although the date field
  // comes first in the body.
  EXPECT_EQ(sort_orders(app, with_gaps), (std::vector<std::int64_t>{0, 1, 4, 5, 6}));
  EXPECT_EQ(sort_orders(app, without), (std::vector<std::int64_t>{0, 1}));
}

// Two edits adding images to one trade at once never number them alike.
TEST(TradeEntry, OverlappingEditsNumberImagesApart) {
  TestApp app;
  std::string id = insert_trade(app, active_account(app));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<int> statuses(6);
  for (size_t i = 0; i < statuses.size(); ++i)
    threads.emplace_back([&, i] {
      statuses[i] = send_form(app, "PUT", "/api/trades/" + id,
                              {{"date", "2026-01-05", "", ""}, image_part("a.png"), image_part("b.png")})
                        .status;
    });
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  auto orders = sort_orders(app, id);
  // Six edits with two images each must give exactly 0 to 11. Two edits that read the same highest
  // number would leave a duplicate, and a lost image would make the list shorter.
  std::vector<std::int64_t> expected(12);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i);
  EXPECT_EQ(orders, expected);
}

// The client's name is kept only in `filename`; the stored file is always
// the new identifier plus the extension, inside the uploads folder. Names the
// multipart reader cannot take (a header line beyond its limit) refuse the
// request as a whole, storing nothing. The reader's names end at a NUL, so a
// name cut there to one without an extension is skipped like any other.
TEST(TradeEntry, HostileFileNamesNeverLeaveTheUploadsFolder) {
  TestApp app;
  struct Case {
    std::string name;
    int status;
    bool stored = true;
  };
  // The name with a NUL is built with an explicit length of 12, since a plain literal would end at
  // the NUL and never send the rest.
  const Case cases[] = {
      {"../../x.png", 201},
      {"/etc/passwd.png", 201},
      {"..\\..\\win.gif", 201},
      {"C:\\shots\\x.gif", 201},
      {std::string("nul\0../y.png", 12), 201, false},
      {"\xd0\xb3\xd1\x80\xd0\xb0\xd1\x84\xd0\xb8\xd0\xba.webp", 201},
      {"chart.PNG", 201},
      {"a.b.jpeg", 201},
      {"%2e%2e%2fenc.bmp", 201},
      {std::string(10000, 'a') + ".png", 400},
  };
  // The extension is matched in lower case, so chart.PNG has to be stored as .png. The 4 that
  // opens the third group is the version digit of a random UUID.
  const std::regex stored_name(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\\.(png|gif|webp|jpeg|bmp)");
  // Resolved through symbolic links, as are the stored paths below, so that the parent folders
  // compare as real locations.
  fs::path uploads = fs::canonical(app.ctx().uploads_dir);
  for (const auto& c : cases) {
    std::string what = c.name.substr(0, 40);
    // Counted anew for each case, because the files of earlier cases stay in the folder.
    size_t files_before = upload_names(app).size();
    // A content that lies about its type is stored all the same.
    Reply r = send_form(app, "POST", "/api/trades", {image_part(c.name, "\xff\xd8\xff truncated jpeg")});
    // A refused body may also end with the connection closed before the
    // client has read the 400.
    ASSERT_EQ(r.status, c.status) << what;
    if (c.status != 201) {
      EXPECT_EQ(upload_names(app).size(), files_before) << what;
      continue;
    }
    Json rows =
        query_rows(app, "SELECT id, filename, filepath, thumbnail FROM trade_images WHERE trade_id = ?", r.body["id"]);
    if (!c.stored) {
      EXPECT_EQ(rows.size(), 0u) << what;
      EXPECT_EQ(upload_names(app).size(), files_before) << what;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << what;
    fs::path path = rows[0]["filepath"].get<std::string>();
    EXPECT_EQ(rows[0]["filename"], c.name) << what;
    // The bytes cannot be decoded as an image, so the thumbnail stays empty while the upload
    // itself still succeeds.
    EXPECT_EQ(rows[0]["thumbnail"], "") << what;
    EXPECT_EQ(fs::canonical(path).parent_path(), uploads) << what;
    EXPECT_TRUE(std::regex_match(path.filename().string(), stored_name)) << what;
    // The row's id doubles as the file's name, which ties each file to its row.
    EXPECT_EQ(path.stem().string(), rows[0]["id"]) << what;
    EXPECT_EQ(upload_names(app).size(), files_before + 1) << what;
  }
  EXPECT_EQ(get(app, "/api/tags").status, 200);
  std::set<std::string> top;
  // Lists the top of the program directory after all the uploads; a file that had escaped to this
  // level would appear as an extra name.
  for (const auto& entry : fs::directory_iterator(app.program_dir())) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"data", "static", "templates"}));
}

// Empty parts, a body with more parts than the reader takes, and a cut-off
// body get clear answers; nothing half-stored remains after a refusal.
TEST(TradeEntry, OddMultipartBodiesGetClearAnswers) {
  TestApp app;
  // An image without content is still stored, as a file of zero bytes, while a part with an empty
  // file name is skipped. One row with order 0 remains.
  Reply empty_file = send_form(app, "POST", "/api/trades", {image_part("empty.png", ""), image_part("", "data")});
  ASSERT_EQ(empty_file.status, 201);
  Json rows = query_rows(app, "SELECT filepath, sort_order FROM trade_images");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["sort_order"], 0);
  EXPECT_EQ(read_file(rows[0]["filepath"].get<std::string>()), "");

  httplib::MultipartFormDataItems many;
  // Whether 1100 parts are accepted is left open, but it must be all or nothing: 1101 images with
  // the earlier one if taken, 1 if refused. Files and rows have to agree in both cases.
  for (int i = 0; i < 1100; ++i) many.push_back(image_part("p" + std::to_string(i) + ".png", "x"));
  Reply r = send_form(app, "POST", "/api/trades", many);
  EXPECT_TRUE(r.status == 201 || r.status == 400) << r.status;
  size_t stored = query_rows(app, "SELECT id FROM trade_images").size();
  EXPECT_EQ(upload_names(app).size(), stored);
  EXPECT_EQ(stored, r.status == 201 ? 1101u : 1u);

  auto client = app.client();
  // The body stops after the content, without the closing boundary line, so the reader cannot know
  // that the part is complete.
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"images\"; filename=\"c.png\"\r\n\r\nabc";
  Reply cut = to_reply(client.Post("/api/trades", body, "multipart/form-data; boundary=b"));
  EXPECT_EQ(cut.status, 400) << cut.status;
  EXPECT_EQ(get(app, "/api/tags").status, 200);
  // Counts the trade of the first request and, if it was accepted, the one with many parts; the
  // cut-off body must add none.
  EXPECT_EQ(query_rows(app, "SELECT id FROM trades").size(), r.status == 201 ? 2u : 1u);
  EXPECT_EQ(upload_names(app).size(), stored);
}

TEST(TradeEntry, DeleteRemovesRowsThenFilesAndLogsEachFailure) {
  TestApp app;
  std::string id = insert_trade(app, active_account(app));
  // A second trade with an image of its own, to show that the delete touches nothing beyond its
  // target.
  std::string keep = insert_trade(app, active_account(app));
  insert_image(app, keep, 0);
  std::vector<fs::path> files;
  for (int order : {0, 1, 2}) {
    std::string image = insert_image(app, id, order);
    files.push_back(
        query_rows(app, "SELECT filepath FROM trade_images WHERE id = ?", image)[0]["filepath"].get<std::string>());
  }
  // Taken away beforehand so that the server's own removal of this file fails. It is the middle
  // one of three, so the check that the third is gone too proves that the loop carries on after a
  // failure.
  fs::remove(files[1]);
  std::uint64_t backups = app.backups_done();

  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  Reply r = del(app, "/api/trades/" + upper);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"status", "deleted"}}));
  EXPECT_TRUE(trade_row(app, id).is_null());
  EXPECT_TRUE(query_rows(app, "SELECT id FROM trade_images WHERE trade_id = ?", id).empty());
  EXPECT_EQ(query_rows(app, "SELECT id FROM trade_images").size(), 1u);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(upload_names(app).size(), 1u);

  std::string log = log_text(app);
  // Matched up to the separator; the reason that follows in the log is left unchecked.
  std::string expected =
      "[WARNING] kovra: orphan image file (trade " + id + "): " + files[1].string() + " \xe2\x80\x94 ";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(log.find("orphan image file (trade " + id + "): " + files[0].string()), std::string::npos);
  // Searches again from one character past the first match, so the failure must have been logged
  // exactly once.
  EXPECT_EQ(log.find(expected, log.find(expected) + 1), std::string::npos);
  expect_backups_after(app, backups, 1, "delete");

  EXPECT_EQ(del(app, "/api/trades/" + id).status, 404);
  // The baseline is one higher because the first delete had its backup; a delete that finds
  // nothing must not cause another.
  expect_backups_after(app, backups + 1, 0, "second delete");
}

// A screenshot of many pixels in few bytes: decoding it for its thumbnail
// takes far longer than storing a trade.
std::string large_png() {
  // libvips has to be running before the image is built, which happens ahead of the call to
  // encoded_image and its own start.
  if (VIPS_INIT("entry_test") != 0) throw std::runtime_error("vips");
  // Decoded, this is 8000 x 8000 x 3 = 192,000,000 bytes, yet the even areas compress to very
  // little. copy_memory gives draw_rect a real pixel buffer, since it paints in place.
  vips::VImage image = vips::VImage::black(8000, 8000, vips::VImage::option()->set("bands", 3)).copy_memory();
  image.draw_rect({200, 40, 40}, 1000, 1000, 3000, 2000, vips::VImage::option()->set("fill", true));
  return encoded_image(image, ".png");
}

// Screenshots are decoded before the write lock is taken: a save made while
// a trade with eight large screenshots is being stored goes through at once
// instead of waiting for every thumbnail.
TEST(TradeEntry, ASaveGoesThroughWhileLargeScreenshotsOfAnotherAreDecoded) {
  TestApp app;
  const std::string png = large_png();
  httplib::MultipartFormDataItems form = {{"notes", "eight", "", ""}};
  for (int i = 0; i < 8; ++i) form.push_back(image_part("shot" + std::to_string(i) + ".png", png));
  // Atomic because the saving thread sets it while the main thread reads it.
  std::atomic<bool> large_done{false};
  Reply large;
  std::thread saving([&] {
    large = send_form(app, "POST", "/api/trades", form);
    large_done = true;
  });
  // The eight files are written first, then decoded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Eight files in the folder show that the large save is under way. The deadline ends the loop if
  // they never appear.
  while (upload_names(app).size() < 8 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(upload_names(app).size(), 8u);

  const auto start = std::chrono::steady_clock::now();
  Reply quick = send_form(app, "POST", "/api/trades", {{"notes", "quick", "", ""}});
  const auto waited = std::chrono::steady_clock::now() - start;
  // Must be read before the join, after which the flag would be true in any case.
  const bool overtaken = !large_done;
  // The reply of the large save is a plain variable written by the thread, so it may be read only
  // from here on.
  saving.join();

  EXPECT_EQ(quick.status, 201);
  // Two separate signs of not waiting: the quick save took less than a second, and the large one
  // was still running when it returned.
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_TRUE(overtaken) << "the quick save waited for the large one";
  ASSERT_EQ(large.status, 201);
  const Json rows = query_rows(app,
                               "SELECT thumbnail, sort_order FROM trade_images WHERE trade_id = ? "
                               "ORDER BY sort_order",
                               large.body["id"].get<std::string>());
  ASSERT_EQ(rows.size(), 8u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The notes field precedes the images in the body, yet they are numbered 0 to 7. The
    // thumbnails must be filled, or the large save would have been slow without decoding anything.
    EXPECT_EQ(rows[i]["sort_order"], static_cast<std::int64_t>(i));
    EXPECT_FALSE(rows[i]["thumbnail"].get<std::string>().empty()) << i;
  }
}

}  // namespace
}  // namespace kovra::test
