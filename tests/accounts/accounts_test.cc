// Account routes, black-box over HTTP against a real server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "common/values.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The outcome of one request. The body stays null unless the server labelled its answer as JSON,
// so comparing it with an expected object also checks the content type.
struct Reply {
  int status = 0;
  Json body;
};

// Sends one request over a client of its own, so concurrent callers share no connection. A method
// other than GET, POST or PUT is sent as DELETE, and the body is used only by POST and PUT.
Reply call(const TestApp& app, const std::string& method, const std::string& path, const std::string& body = "") {
  auto client = app.client();
  httplib::Result r = method == "GET"    ? client.Get(path)
                      : method == "POST" ? client.Post(path, body, "application/json")
                      : method == "PUT"  ? client.Put(path, body, "application/json")
                                         : client.Delete(path);
  // No answer at all becomes status -1, which equals no HTTP status and falls below each accepted
  // range, so a dropped connection fails the caller's check instead of being dereferenced here.
  if (!r) return {-1, nullptr};
  Reply reply{r->status, nullptr};
  // A prefix match, so a type followed by a charset parameter still counts as JSON.
  if (r->get_header_value("Content-Type").rfind("application/json", 0) == 0) reply.body = parse_json(r->body);
  return reply;
}

// The status check is not fatal: after a failure the body is still returned and the caller's own
// checks run on it.
Json list(const TestApp& app) {
  Reply r = call(app, "GET", "/api/accounts");
  EXPECT_EQ(r.status, 200);
  return r.body;
}

// Gives a null value when no account has the id, which the overlapping-deletions test uses to
// detect a pointer to a deleted account.
Json find_account(const Json& listing, const std::string& id) {
  for (const auto& a : listing["accounts"])
    if (a["id"] == id) return a;
  return nullptr;
}

// Creates an account through the route, so besides the row it causes a backup. Tests that count
// backups must wait for that one before they take their starting count.
std::string create(const TestApp& app, const std::string& name) {
  Reply r = call(app, "POST", "/api/accounts", Json{{"name", name}}.dump());
  EXPECT_EQ(r.status, 201) << r.body.dump();
  return r.body.value("id", "");
}

// Reads whichever account is active now. It names the initial account only until a test activates
// another or deletes it, so tests call it first and keep the id.
std::string main_account(const TestApp& app) { return list(app)["active_id"].get<std::string>(); }

// The raw pointer row, which get_active_account_id would paper over.
std::string pointer_row(const TestApp& app) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, "SELECT value FROM account_settings WHERE key = 'active_account_id'");
  // A missing row and an empty value both come back as an empty string.
  return q.executeStep() ? q.getColumn(0).getString() : "";
}

// Writes the row straight to the database, past the routes. The account id is stored as given, so
// a test can also add a trade that belongs to no account.
void add_trade(const TestApp& app, const std::string& trade_id, const std::string& account_id, double pnl) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db,
                      "INSERT INTO trades (id, date, model_type, direction, pnl, account_id) "
                      "VALUES (?, '2026-01-05', 'reversal', 'long', ?, ?)");
  q.bind(1, trade_id);
  q.bind(2, pnl);
  q.bind(3, account_id);
  q.exec();
}

// An image row with a real file in the uploads folder.
fs::path add_image(const TestApp& app, const std::string& image_id, const std::string& trade_id) {
  // The stored file is named after the image id, which keeps the paths of several images apart
  // although each row has the same display filename.
  fs::path file = app.ctx().uploads_dir / (image_id + ".png");
  write_file(file, "png bytes");
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, "INSERT INTO trade_images (id, trade_id, filename, filepath) VALUES (?, ?, 'c.png', ?)");
  q.bind(1, image_id);
  q.bind(2, trade_id);
  q.bind(3, file.string());
  q.exec();
  return file;
}

// The statement has to yield a row, since the result of the step is not looked at. A COUNT query
// does so even over an empty table.
long long count_rows(const TestApp& app, const std::string& sql) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, sql);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// Signals are folded by the backup thread, so a count of finished backups
// after each request, with the thread idle before it, shows the signals.
void expect_backups_after(const TestApp& app, std::uint64_t before, std::uint64_t added, const std::string& what) {
  // With nothing to add there is no new count to wait for, and the idle wait below is enough.
  if (added) {
    EXPECT_TRUE(app.wait_backups(before + added)) << what;
  }
  EXPECT_TRUE(app.wait_backups_idle()) << what;
  // The exact count, read once the thread is idle, also catches a surplus backup. For example,
  // with 3 before and 1 added, a total of 5 fails here although the wait for 4 succeeded.
  EXPECT_EQ(app.backups_done(), before + added) << what;
}

// A refused request: its status and error body, with nothing changed.
struct Refusal {
  std::string body;
  int status;
  std::string error;
};

// Runs the cases in turn and compares the whole listing once at the end, so names, balances,
// positions, totals and the active id must all be as they were. A change therefore shows against
// the path, not against the single case that made it.
void expect_refusals(const TestApp& app, const std::string& method, const std::string& path,
                     const std::vector<Refusal>& cases) {
  Json before = list(app);
  for (const auto& c : cases) {
    Reply r = call(app, method, path, c.body);
    EXPECT_EQ(r.status, c.status) << method << " " << path << " " << c.body;
    EXPECT_EQ(r.body, Json({{"error", c.error}})) << method << " " << path << " " << c.body;
  }
  EXPECT_EQ(list(app), before) << method << " " << path;
}

// One code point at the limit but one byte over it: a length check that counted bytes would refuse
// this name. The next constant is 81 code points and must be refused.
const std::string NAME_80 = std::string(79, 'a') + "\xc3\xa9";  // 80 code points, 81 bytes
const std::string NAME_81 = std::string(80, 'a') + "\xc3\xa9";

TEST(Accounts, CreateWithOnlyANameTakesTheDefaultsAndTheNextSortOrder) {
  TestApp app;
  // Taken before the creation so that the test can show that a new account does not become the
  // active one.
  std::string main = main_account(app);
  {
    // The only account is moved to 7, so the new one must get 8. Counting the accounts would give
    // 1 instead. The block closes this connection before the request is sent.
    auto db = get_db(app.ctx().db_path);
    db.exec("UPDATE accounts SET sort_order = 7");
  }
  // The raw string passes the escape through to the JSON parser, which turns it into the two bytes
  // expected below. The surrounding spaces must be trimmed.
  Reply r = call(app, "POST", "/api/accounts", R"({"name": "  Eval \u00e9  "})");
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(r.body["status"], "created");
  std::string id = r.body["id"];
  // The id handed out must already be in normalized form, because other tests compare it directly
  // with the stored pointer.
  EXPECT_TRUE(normalize_uuid(id) == id);

  Json listing = list(app);
  EXPECT_EQ(listing["active_id"], main);
  Json a = find_account(listing, id);
  EXPECT_EQ(a["name"], "Eval \xc3\xa9");
  // The type is checked apart from the value, since JSON numbers compare equal across integer and
  // float: 50000 would pass the next line too.
  EXPECT_TRUE(a["starting_balance"].is_number_float());
  EXPECT_EQ(a["starting_balance"], 50000.0);
  EXPECT_EQ(a["daily_loss_limit"], 0.0);
  EXPECT_EQ(a["sort_order"], 8);
  // With no trades the total is the integer 0, not 0.0, and clients see that difference in the
  // text of the answer.
  EXPECT_TRUE(a["total_pnl"].is_number_integer());
  EXPECT_EQ(a["total_pnl"], 0);
  EXPECT_EQ(a["trade_count"], 0);
  EXPECT_EQ(a["created_at"].get<std::string>().size(), 19u);
}

// A body with two bad fields shows the order of the checks: the name comes before the starting
// balance, and that before the daily loss limit. An absent amount takes its default, while an
// explicit null is refused.
TEST(Accounts, CreateChecksEachFieldInOrder) {
  TestApp app;
  struct Case {
    std::string body;
    int status;
    std::string error;  // or, for 201, the expected "name|starting_balance|daily_loss_limit"
  };
  // Amounts may be numbers, booleans or numeric text with spaces around it, so true is stored as
  // 1.0. Text that is no number is invalid, whereas "nan", "inf" and the overflowing "1e999" count
  // as numbers that are out of range. Both ends, 0 and 1000000000, are allowed.
  const Case cases[] = {
      {"{}", 400, "Account name is required"},
      {"not json", 400, "Account name is required"},
      {R"({"name": null})", 400, "Account name is required"},
      {R"({"name": " \t\u3000 "})", 400, "Account name is required"},
      {R"({"name": 5})", 400, "Account name is required"},
      {R"({"name": ["x"]})", 400, "Account name is required"},
      {Json{{"name", NAME_81}, {"starting_balance", "abc"}}.dump(), 400, "Name too long (max 80 chars)"},
      {R"({"name": "A", "starting_balance": null})", 400, "Invalid starting_balance"},
      {R"({"name": "A", "starting_balance": "abc", "daily_loss_limit": -1})", 400, "Invalid starting_balance"},
      {R"({"name": "A", "starting_balance": ""})", 400, "Invalid starting_balance"},
      {R"({"name": "A", "starting_balance": [1]})", 400, "Invalid starting_balance"},
      {R"({"name": "A", "starting_balance": -0.01})", 400, "Starting balance out of range"},
      {R"({"name": "A", "starting_balance": 1000000000.5})", 400, "Starting balance out of range"},
      {R"({"name": "A", "starting_balance": "inf"})", 400, "Starting balance out of range"},
      {R"({"name": "A", "starting_balance": "-Infinity"})", 400, "Starting balance out of range"},
      {R"({"name": "A", "starting_balance": "nan"})", 400, "Starting balance out of range"},
      {R"({"name": "A", "starting_balance": "1e999"})", 400, "Starting balance out of range"},
      {R"({"name": "A", "daily_loss_limit": null})", 400, "Invalid daily_loss_limit"},
      {R"({"name": "A", "daily_loss_limit": "x1"})", 400, "Invalid daily_loss_limit"},
      {R"({"name": "A", "daily_loss_limit": -5})", 400, "Daily loss limit out of range"},
      {R"({"name": "A", "daily_loss_limit": "NaN"})", 400, "Daily loss limit out of range"},
      {Json{{"name", NAME_80}}.dump(), 201, NAME_80 + "|50000.0|0.0"},
      {R"({"name": "B", "starting_balance": " 1234.5 ", "daily_loss_limit": "250"})", 201, "B|1234.5|250.0"},
      {R"({"name": "C", "starting_balance": 0, "daily_loss_limit": 1000000000})", 201, "C|0.0|1000000000.0"},
      {R"({"name": "D", "starting_balance": "1e9", "daily_loss_limit": true})", 201, "D|1000000000.0|1.0"},
      {R"({"name": "E", "starting_balance": false})", 201, "E|0.0|0.0"},
  };
  // The running number of accounts: it must stand still after each refusal and is raised by one
  // after each creation.
  long long accounts = count_rows(app, "SELECT COUNT(*) FROM accounts");
  for (const auto& c : cases) {
    Reply r = call(app, "POST", "/api/accounts", c.body);
    // Fatal, because the code below reads the id of a created account and would only pile up
    // misleading failures on an error body.
    ASSERT_EQ(r.status, c.status) << c.body;
    if (c.status != 201) {
      EXPECT_EQ(r.body, Json({{"error", c.error}})) << c.body;
      EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM accounts"), accounts) << c.body;
      continue;
    }
    ++accounts;
    // The values are read back through the listing, so the check covers what was stored and not
    // merely what the creation answered.
    Json a = find_account(list(app), r.body["id"]);
    std::string got = a["name"].get<std::string>() + "|" + format_double(a["starting_balance"]) + "|" +
                      format_double(a["daily_loss_limit"]);
    EXPECT_EQ(got, c.error) << c.body;
  }
}

// Each creation has to choose its position and insert its row as one step. If two threads read the
// same highest position, both would take the next one and the set below would come out smaller.
TEST(Accounts, ConcurrentCreationsTakeDistinctSortOrders) {
  TestApp app;
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) threads.emplace_back([&app, i] { create(app, "T" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  std::set<long long> orders;
  Json listing = list(app);
  for (const auto& a : listing["accounts"]) orders.insert(a["sort_order"].get<long long>());
  // Twelve new accounts and the initial one make 13 different positions. With 12 as the highest,
  // and counting from 0, no position was skipped.
  EXPECT_EQ(orders.size(), 13u);
  EXPECT_EQ(*orders.rbegin(), 12);
}

TEST(Accounts, ListingSumsEachAccountsTradesInAccountOrder) {
  TestApp app;
  std::string main = main_account(app);
  std::string second = create(app, "Second");
  std::string third = create(app, "Third");
  add_trade(app, "t1", main, 100.25);
  add_trade(app, "t2", main, -40.0);
  add_trade(app, "t3", third, 0.1);
  add_trade(app, "t4", third, 0.2);
  // This trade has an empty account id, so its 999.0 must appear in no account's count or total.
  add_trade(app, "orphan", "", 999.0);
  // The order sent differs from the order of creation, which was main, second, third, so the
  // listing cannot pass by returning rows as they were inserted.
  ASSERT_EQ(call(app, "POST", "/api/accounts/reorder", Json{{"ids", {third, main, second}}}.dump()).status, 200);

  Json listing = list(app);
  ASSERT_EQ(listing["accounts"].size(), 3u);
  const Json& a = listing["accounts"];
  EXPECT_EQ(a[0]["id"], third);
  EXPECT_EQ(a[1]["id"], main);
  EXPECT_EQ(a[2]["id"], second);
  EXPECT_EQ(a[0]["trade_count"], 2);
  // The sum in doubles is 0.30000000000000004, so a total rounded to cents, 0.3, would fail here.
  EXPECT_EQ(a[0]["total_pnl"], 0.1 + 0.2);  // not rounded
  EXPECT_EQ(a[1]["trade_count"], 2);
  EXPECT_EQ(a[1]["total_pnl"], 60.25);
  EXPECT_EQ(a[2]["trade_count"], 0);
  EXPECT_EQ(a[2]["total_pnl"], 0);
  // Comparing the full list of keys fails on an added field as well as on a missing one. The
  // expected names are in alphabetical order, the order in which the JSON object is walked.
  Json keys = Json::array();
  for (auto it = a[0].begin(); it != a[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, Json({"created_at", "daily_loss_limit", "id", "name", "sort_order", "starting_balance", "total_pnl",
                        "trade_count"}));
  EXPECT_EQ(listing["active_id"], main);
}

TEST(Accounts, UpdateChecksInOrderAndChangesOnlyTheKeysSent) {
  TestApp app;
  std::string id = main_account(app);
  // The same id in upper case, used below to show that the route accepts it and finds the account
  // stored under the lower-case form.
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string missing = "0f0f0f0f-0000-4000-8000-000000000000";
  // A malformed id is refused with 400 even though the body is usable, while a well-formed id
  // without an account gets 404.
  expect_refusals(app, "PUT", "/api/accounts/not-a-uuid", {{R"({"name": "X"})", 400, "Invalid account id"}});
  // Existence is checked before the body.
  expect_refusals(app, "PUT", "/api/accounts/" + missing,
                  {{"{}", 404, "Account not found"}, {R"({"name": null})", 404, "Account not found"}});
  // An update has one message for a bad name, whether it is blank, of the wrong type or too long,
  // where creation tells these apart. Unknown keys are ignored, so a body holding nothing else
  // counts as empty.
  expect_refusals(app, "PUT", "/api/accounts/" + id,
                  {
                      {R"({"name": null})", 400, "Invalid name"},
                      {R"({"name": "   "})", 400, "Invalid name"},
                      {R"({"name": 12})", 400, "Invalid name"},
                      {Json{{"name", NAME_81}}.dump(), 400, "Invalid name"},
                      {R"({"name": "", "starting_balance": "abc"})", 400, "Invalid name"},
                      {R"({"starting_balance": null})", 400, "Invalid starting_balance"},
                      {R"({"starting_balance": "12abc"})", 400, "Invalid starting_balance"},
                      {R"({"starting_balance": "Infinity"})", 400, "Starting balance out of range"},
                      {R"({"starting_balance": -1, "daily_loss_limit": "x"})", 400, "Starting balance out of range"},
                      {R"({"daily_loss_limit": null})", 400, "Invalid daily_loss_limit"},
                      {R"({"daily_loss_limit": 1000000001})", 400, "Daily loss limit out of range"},
                      {"{}", 400, "No fields to update"},
                      {R"({"other": 1})", 400, "No fields to update"},
                  });

  // With its two spaces the name is 82 code points long, so it passes only if it is trimmed before
  // it is measured.
  Reply r = call(app, "PUT", "/api/accounts/" + upper,
                 Json{{"name", " " + NAME_80 + " "}, {"daily_loss_limit", "500"}}.dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"status", "updated"}}));
  Json a = find_account(list(app), id);
  EXPECT_EQ(a["name"], NAME_80);
  EXPECT_EQ(a["daily_loss_limit"], 500.0);
  // This key was not sent, so it must keep the default from the account's creation.
  EXPECT_EQ(a["starting_balance"], 50000.0);

  // A zero sent as text is a real value: it must replace the balance and not be taken for a
  // missing field.
  ASSERT_EQ(call(app, "PUT", "/api/accounts/" + id, R"({"starting_balance": "0"})").status, 200);
  a = find_account(list(app), id);
  EXPECT_EQ(a["starting_balance"], 0.0);
  EXPECT_EQ(a["name"], NAME_80);
}

TEST(Accounts, DeletingTheOnlyAccountIsRefused) {
  TestApp app;
  std::string id = main_account(app);
  // The trade lets the test see that the refusal comes before anything belonging to the account is
  // removed.
  add_trade(app, "t1", id, 5.0);
  Reply r = call(app, "DELETE", "/api/accounts/" + id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Json({{"error", "Can't delete the only account. Create another first."}}));
  EXPECT_EQ(list(app)["accounts"].size(), 1u);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trades"), 1);

  // Only one account exists here too, yet these ids get their own errors, so the id and its
  // existence are checked before the rule about the last account.
  EXPECT_EQ(call(app, "DELETE", "/api/accounts/nope").body, Json({{"error", "Invalid account id"}}));
  r = call(app, "DELETE", "/api/accounts/0f0f0f0f-0000-4000-8000-000000000000");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, Json({{"error", "Account not found"}}));
}

TEST(Accounts, DeletingTheActiveAccountMovesThePointerAndRemovesItsTradesAndImages) {
  TestApp app;
  std::string doomed = main_account(app);
  std::string b = create(app, "B");
  std::string c = create(app, "C");
  // C comes before B in account order.
  ASSERT_EQ(call(app, "POST", "/api/accounts/reorder", Json{{"ids", {doomed, c, b}}}.dump()).status, 200);
  add_trade(app, "t1", doomed, 1.0);
  add_trade(app, "t2", doomed, 2.0);
  // This trade and its image belong to another account and must survive the first deletion.
  add_trade(app, "t3", b, 3.0);
  fs::path f1 = add_image(app, "11111111-1111-4111-8111-111111111111", "t1");
  fs::path f2 = add_image(app, "22222222-2222-4222-8222-222222222222", "t2");
  fs::path kept = add_image(app, "33333333-3333-4333-8333-333333333333", "t3");

  std::string upper = doomed;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Reply r = call(app, "DELETE", "/api/accounts/" + upper);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"status", "deleted"}}));
  // The row itself must name C. Reading the active id through the listing would not prove that the
  // deletion stored it.
  EXPECT_EQ(pointer_row(app), c);
  EXPECT_EQ(list(app)["accounts"].size(), 2u);
  // Of the three trades only t3 is left, and with it the one image row. The files are checked
  // separately below, because removing rows does not touch the disk.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trades"), 1);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_images"), 1);
  EXPECT_FALSE(fs::exists(f1));
  EXPECT_FALSE(fs::exists(f2));
  EXPECT_TRUE(fs::exists(kept));

  // A deletion of an account that is not active leaves the pointer alone.
  ASSERT_EQ(call(app, "DELETE", "/api/accounts/" + b).status, 200);
  EXPECT_EQ(pointer_row(app), c);
  // The images of an inactive account go with it in the same way.
  EXPECT_FALSE(fs::exists(kept));
}

TEST(Accounts, AnImageFileThatCannotBeRemovedIsLoggedAndTheDeletionStands) {
  TestApp app;
  std::string doomed = create(app, "Doomed");
  // The creation's backup has to finish first, or it could be counted as the deletion's or folded
  // together with it.
  ASSERT_TRUE(app.wait_backups(1));
  add_trade(app, "t1", doomed, 1.0);
  fs::path gone = add_image(app, "44444444-4444-4444-8444-444444444444", "t1");
  fs::path present = add_image(app, "55555555-5555-4555-8555-555555555555", "t1");
  // Only the file is taken away. Its row still names the path, so the removal during the deletion
  // fails for this image.
  fs::remove(gone);

  std::uint64_t before = app.backups_done();
  Reply r = call(app, "DELETE", "/api/accounts/" + doomed);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"status", "deleted"}}));
  // The failed file must not suppress the signal: the deletion still counts as one success and
  // gets one backup.
  expect_backups_after(app, before, 1, "delete with a missing file");
  // The second image was handled in spite of the first one's failure, so one bad file does not end
  // the clean-up.
  EXPECT_FALSE(fs::exists(present));
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_images"), 0);
  std::string log = read_file(app.ctx().data_dir / "kovra.log");
  std::string warning =
      "[WARNING] kovra: orphan image after account delete " + doomed + ": " + gone.string() + " \xe2\x80\x94 ";
  size_t at = log.find(warning);
  // Fatal, since the next check computes with this position.
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_GT(log.find('\n', at), at + warning.size());  // the failure's text follows
  // The file that was removed normally must leave no trace in the log, so a warning stands only
  // for a real failure.
  EXPECT_EQ(log.find(present.string()), std::string::npos);
}

TEST(Accounts, ActivateSwitchesThePointerWithoutABackup) {
  TestApp app;
  std::string other = create(app, "Other");
  ASSERT_TRUE(app.wait_backups(1));
  std::uint64_t before = app.backups_done();

  std::string upper = other;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Reply r = call(app, "POST", "/api/accounts/" + upper + "/activate");
  ASSERT_EQ(r.status, 200);
  // The answer gives the id in its stored lower-case form, not as it was written in the path.
  EXPECT_EQ(r.body, Json({{"active_id", other}, {"status", "activated"}}));
  EXPECT_EQ(list(app)["active_id"], other);

  r = call(app, "POST", "/api/accounts/xyz/activate");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Json({{"error", "Invalid account id"}}));
  // These 32 hex digits without dashes are accepted as an id: the answer is 404 for an unknown
  // account, not 400 for a malformed id.
  r = call(app, "POST", "/api/accounts/0f0f0f0f00004000800000000000000f/activate");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, Json({{"error", "Account not found"}}));
  EXPECT_EQ(pointer_row(app), other);
  // One successful switch and two refusals lie between the two counts, and none of them may add a
  // backup.
  expect_backups_after(app, before, 0, "activate");
}

TEST(Accounts, ReorderChecksTheListThenSetsPositions) {
  TestApp app;
  std::string a = main_account(app);
  std::string b = create(app, "B");
  std::string c = create(app, "C");
  std::string d = create(app, "D");
  const std::string missing = "0f0f0f0f-0000-4000-8000-000000000000";
  // The whole list is checked for form before any account is looked up, so an unknown id followed
  // by "bad" is reported as malformed. When several ids are unknown, the first is named, in lower
  // case. No position may change, although B is valid and comes first.
  expect_refusals(app, "POST", "/api/accounts/reorder",
                  {
                      {"{}", 400, "ids must be a non-empty list"},
                      {R"({"ids": []})", 400, "ids must be a non-empty list"},
                      {R"({"ids": "x"})", 400, "ids must be a non-empty list"},
                      {R"({"ids": {"a": 1}})", 400, "ids must be a non-empty list"},
                      {Json{{"ids", {b, 5}}}.dump(), 400, "All ids must be valid UUIDs"},
                      {Json{{"ids", {b, nullptr}}}.dump(), 400, "All ids must be valid UUIDs"},
                      {Json{{"ids", {missing, "bad"}}}.dump(), 400, "All ids must be valid UUIDs"},
                      {Json{{"ids", {b, "0F0F0F0F-0000-4000-8000-000000000000", missing.substr(0, 35) + "a"}}}.dump(),
                       404, "Account " + missing + " not found"},
                  });

  // Only some accounts, one of them twice: the later position wins, the
  // others keep their sort order.
  std::string upper_d = d;
  for (char& ch : upper_d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The positions are 0 for D, 1 for C and 2 for D again, so D ends at 2. Upper and lower case
  // must be seen as the same account for this to hold.
  Reply r = call(app, "POST", "/api/accounts/reorder", Json{{"ids", {upper_d, c, d}}}.dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"status", "reordered"}}));
  Json after = list(app);
  EXPECT_EQ(find_account(after, d)["sort_order"], 2);
  EXPECT_EQ(find_account(after, c)["sort_order"], 1);
  EXPECT_EQ(find_account(after, a)["sort_order"], 0);
  // B was not sent and stays at 1, the position C has just received. A partial reorder can thus
  // leave two accounts with equal positions.
  EXPECT_EQ(find_account(after, b)["sort_order"], 1);
}

TEST(Accounts, SetStartingBalanceOfTheActiveAccount) {
  TestApp app;
  std::string main = main_account(app);
  std::string other = create(app, "Other");
  // The route names no account, so a second one is made active to show that the change follows the
  // pointer and does not go to the initial account.
  ASSERT_EQ(call(app, "POST", "/api/accounts/" + other + "/activate").status, 200);
  // Here a null balance counts as missing and gets the "required" message, whereas the update by
  // id calls it invalid.
  expect_refusals(app, "PUT", "/api/account",
                  {
                      {"{}", 400, "starting_balance required"},
                      {R"({"starting_balance": null})", 400, "starting_balance required"},
                      {R"({"starting_balance": "ten"})", 400, "Invalid starting_balance"},
                      {R"({"starting_balance": {}})", 400, "Invalid starting_balance"},
                      {R"({"starting_balance": -1})", 400, "Starting balance out of range"},
                      {R"({"starting_balance": "inf"})", 400, "Starting balance out of range"},
                  });
  // Zero is allowed and must not be mistaken for an absent value.
  Reply r = call(app, "PUT", "/api/account", R"({"starting_balance": 0})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"status", "updated"}}));
  Json listing = list(app);
  EXPECT_EQ(find_account(listing, other)["starting_balance"], 0.0);
  EXPECT_EQ(find_account(listing, main)["starting_balance"], 50000.0);
}

TEST(Accounts, EverySuccessPostsOneBackupAndRefusalsNone) {
  TestApp app;
  std::string main = main_account(app);
  std::string other = create(app, "Other");
  // Each creation's backup is awaited before the next creation, because signals that arrive close
  // together may be folded into one and the count of 2 would then not be reached.
  ASSERT_TRUE(app.wait_backups(1));
  std::string third = create(app, "Third");
  ASSERT_TRUE(app.wait_backups(2));
  ASSERT_TRUE(app.wait_backups_idle());
  struct Case {
    std::string method, path, body;
    int status;
    std::uint64_t backups;
  };
  // The order of the rows matters: the last two delete the same account, so the first succeeds
  // with a backup and the second finds nothing.
  const Case cases[] = {
      {"GET", "/api/accounts", "", 200, 0},
      {"POST", "/api/accounts", R"({"name": "New"})", 201, 1},
      {"POST", "/api/accounts", R"({"name": ""})", 400, 0},
      {"PUT", "/api/accounts/" + other, R"({"name": "Renamed"})", 200, 1},
      {"PUT", "/api/accounts/" + other, "{}", 400, 0},
      {"PUT", "/api/accounts/0f0f0f0f-0000-4000-8000-000000000000", R"({"name": "x"})", 404, 0},
      {"POST", "/api/accounts/reorder", Json{{"ids", {other, main}}}.dump(), 200, 1},
      {"POST", "/api/accounts/reorder", R"({"ids": []})", 400, 0},
      {"PUT", "/api/account", R"({"starting_balance": 10})", 200, 1},
      {"PUT", "/api/account", "{}", 400, 0},
      {"POST", "/api/accounts/" + other + "/activate", "", 200, 0},
      {"DELETE", "/api/accounts/" + third, "", 200, 1},
      {"DELETE", "/api/accounts/" + third, "", 404, 0},
  };
  for (const auto& c : cases) {
    // The count is taken afresh for each case, so one wrong count does not make the cases after it
    // fail as well.
    std::uint64_t before = app.backups_done();
    Reply r = call(app, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    expect_backups_after(app, before, c.backups, c.method + " " + c.path + " " + c.body);
  }
}

// Each round sends 192 requests, 12 from each of 16 threads, at four accounts. Deletions race for
// the last account and activations race with the deletion of their target, so the checks and the
// writes of each request must hold together.
TEST(Accounts, OverlappingDeletionsAndActivationsKeepAnAccountAndAValidPointer) {
  for (int round = 0; round < 3; ++round) {
    TestApp app(false);
    std::vector<std::string> ids = {main_account(app), create(app, "B"), create(app, "C"), create(app, "D")};
    std::atomic<int> server_errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      // The thread number is captured by value because the loop changes it while threads are
      // running. The other captures are references, valid because the threads are joined within
      // the round.
      threads.emplace_back([&, t] {
        // A fixed seed for each thread repeats the same choice of requests in every run, though
        // not the way they interleave.
        std::mt19937 rng(static_cast<unsigned>(round * 100 + t));
        auto client = app.client();
        for (int i = 0; i < 12; ++i) {
          const std::string& id = ids[rng() % ids.size()];
          auto r = (rng() % 2) ? client.Delete("/api/accounts/" + id)
                               : client.Post("/api/accounts/" + id + "/activate", "", "application/json");
          // Refusals are normal here, as accounts vanish and the last one cannot be deleted. Only
          // a missing answer or a server error counts as a failure.
          if (!r || r->status >= 500) ++server_errors;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(server_errors, 0);
    Json listing = list(app);
    ASSERT_GE(listing["accounts"].size(), 1u);
    // The raw row must name an account that still exists, so an activation may not leave the
    // pointer on one deleted at the same moment.
    EXPECT_FALSE(find_account(listing, pointer_row(app)).is_null()) << "round " << round;
    EXPECT_EQ(read_file(app.ctx().data_dir / "kovra.log").find("no valid active account"), std::string::npos);
  }
}

TEST(Accounts, HostileInputGetsAClearRefusalAndChangesNothing) {
  TestApp app;
  std::string id = main_account(app);
  Json before = list(app);
  // Well-formed JSON nested 100000 levels deep. It must end in a plain refusal, not in exhausted
  // stack space.
  std::string nested = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_object = R"({"name": )" + std::string(50000, '[') + std::string(50000, ']') + "}";
  std::string huge_name = R"({"name": ")" + std::string(50 * 1000 * 1000, 'a') + R"("})";
  std::string huge_ids = R"({"ids": [")" + std::string(20 * 1000 * 1000, 'a') + R"("]})";
  struct Case {
    std::string method, path, body;
    // Some inputs may be stopped at more than one stage, for example by a size limit with 413 or
    // by the name check with 400. Either is fine, but a server error or no answer is not.
    int low, high;  // accepted status range
  };
  // The encoded paths put a zero byte, a slash or two dots where the id belongs, so the test
  // covers decoding as well as the check of the id.
  const Case cases[] = {
      {"POST", "/api/accounts", "[1, 2]", 400, 400},
      {"POST", "/api/accounts", "42", 400, 400},
      {"POST", "/api/accounts", nested, 400, 400},
      {"POST", "/api/accounts", deep_object, 400, 400},
      {"POST", "/api/accounts", huge_name, 400, 413},
      {"PUT", "/api/accounts/" + id, huge_name, 400, 413},
      {"PUT", "/api/accounts/" + id, "[\"name\"]", 400, 400},
      {"PUT", "/api/account", R"({"starting_balance": ")" + std::string(1000000, '9') + R"("})", 400, 400},
      {"POST", "/api/accounts/reorder", huge_ids, 400, 400},
      {"POST", "/api/accounts/reorder", R"({"ids": [[[]]]})", 400, 400},
      {"PUT", "/api/accounts/" + id.substr(0, 8) + "%00" + id.substr(11), R"({"name": "x"})", 400, 404},
      {"DELETE", "/api/accounts/" + id + "%00", "", 400, 404},
      {"DELETE", "/api/accounts/" + id.substr(0, 8) + "%2F" + id.substr(9), "", 400, 405},
      {"POST", "/api/accounts/%2E%2E/activate", "", 400, 404},
  };
  for (const auto& c : cases) {
    Reply r = call(app, c.method, c.path, c.body);
    // Path and body are cut short, as a failure message would otherwise carry up to 50 million
    // characters.
    std::string what = c.method + " " + c.path.substr(0, 80) + " " + c.body.substr(0, 40);
    EXPECT_GE(r.status, c.low) << what;
    EXPECT_LE(r.status, c.high) << what;
  }
  EXPECT_EQ(list(app), before);
  // A last ordinary request shows that the server still answers after all of these.
  EXPECT_EQ(call(app, "GET", "/api/accounts").status, 200);
}

}  // namespace
}  // namespace kovra::test
