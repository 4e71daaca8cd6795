// Playbooks, mistakes and trade reviews over HTTP: the lists and their
// deletion rules, a review's checks (a refusal names its field and stores
// nothing), the listing of reviewed and unreviewed trades, and bulk edits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "playbooks/playbook_requests.h"

namespace kovra::test {
namespace {

// Exercises playbooks, mistakes, single reviews and bulk edits by sending requests and then
// checking both the replies and the tables. Ids flow from one step to the next: add_trades
// supplies the trades, make_playbook and mistake_id what a review of them refers to. The refusal
// tests run a table of bad requests against one app and count rows afterwards, so a refused
// request that still wrote something shows up. Each test has its own TestApp, which is why exact
// totals can be expected. This id is well formed but belongs to no row, so it gets past the format
// check and fails at the lookup.
const std::string NO_SUCH_ID = "00000000-0000-4000-8000-0000000000ff";

// Reviews refer to criteria by id, so an edit that issued new ids would cut stored reviews off
// from their criteria. An entry sent with an id keeps it, and a plain string becomes a new
// criterion.
TEST(Playbooks, CriteriaKeepTheirIdsWhenEditedAndDeletingAUsedOneArchivesIt) {
  TestApp app;
  std::string id = make_playbook(app, "Opening range", Json::array({"Above VWAP", "Volume spike"}));
  Json p = playbook(app, id);
  ASSERT_EQ(p["criteria"].size(), 2u);
  EXPECT_EQ(p["archived"], false);
  auto ids = criteria_ids(p);

  // Reordered by the page (drag): the same ids in a new order, one renamed,
  // one added.
  auto r = call(app, "PUT", "/api/playbooks/" + id,
                {{"criteria", Json::array({Json{{"id", ids[1]}, {"text", "Volume x2"}},
                                           Json{{"id", ids[0]}, {"text", "Above VWAP"}}, "Trend day"})}});
  ASSERT_EQ(r.status, 200) << r.raw;
  p = playbook(app, id);
  EXPECT_EQ(p["name"], "Opening range");  // untouched fields stay
  ASSERT_EQ(p["criteria"].size(), 3u);
  EXPECT_EQ(p["criteria"][0]["id"], ids[1]);
  EXPECT_EQ(p["criteria"][0]["text"], "Volume x2");
  EXPECT_EQ(p["criteria"][1]["id"], ids[0]);
  EXPECT_EQ(p["criteria"][2]["text"], "Trend day");

  // Unused: deleted outright.
  std::string unused = make_playbook(app, "Spare", Json::array());
  r = call(app, "DELETE", "/api/playbooks/" + unused);
  EXPECT_EQ(r.body["status"], "deleted");
  // playbook() answers null for an id that is no longer listed.
  EXPECT_TRUE(playbook(app, unused).is_null());

  // Used by a trade: archived, and the trade keeps it.
  std::string trade = add_trades(app, 1)[0];
  ASSERT_EQ(call(app, "PUT", "/api/trades/" + trade + "/review", {{"playbook_id", id}, {"criteria", {ids[0]}}}).status,
            200);
  r = call(app, "DELETE", "/api/playbooks/" + id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["status"], "archived");
  // An archived playbook stays in the list, marked as such, and still counts the trade that uses
  // it.
  EXPECT_EQ(playbook(app, id)["archived"], true);
  EXPECT_EQ(playbook(app, id)["trades"], 1);
  Json listed = call(app, "GET", "/api/trades").body[0]["review"];
  EXPECT_EQ(listed["playbook_id"], id);
  EXPECT_EQ(listed["criteria"], Json::array({ids[0]}));
}

// The status tells two kinds of bad id apart: "nope" is malformed and gets 400, NO_SUCH_ID is well
// formed but unknown and gets 404. Types are strict too: archived must be a boolean, so 1 is
// refused.
TEST(Playbooks, BadBodiesAreRefusedByField) {
  TestApp app;
  std::string id = make_playbook(app, "A", Json::array());
  struct Case {
    const char* method;
    std::string path;
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {"POST", "/api/playbooks", Json::object(), 400, "Invalid name"},
      {"POST", "/api/playbooks", {{"name", "   "}}, 400, "Invalid name"},
      {"POST", "/api/playbooks", {{"name", "x"}, {"colour", "red"}}, 400, "Invalid colour"},
      {"POST", "/api/playbooks", {{"name", "x"}, {"criteria", "one"}}, 400, "Invalid criteria"},
      {"POST", "/api/playbooks", {{"name", "x"}, {"criteria", {""}}}, 400, "Invalid criteria"},
      {"POST", "/api/playbooks", {{"name", "x"}, {"archived", 1}}, 400, "Invalid archived"},
      {"PUT", "/api/playbooks/" + id, {{"name", 5}}, 400, "Invalid name"},
      {"PUT", "/api/playbooks/nope", {{"name", "y"}}, 400, "Invalid playbook id"},
      {"PUT", "/api/playbooks/" + NO_SUCH_ID, {{"name", "y"}}, 404, "Playbook not found"},
      {"DELETE", "/api/playbooks/" + NO_SUCH_ID, nullptr, 404, "Playbook not found"},
      {"POST", "/api/mistakes", {{"label", ""}}, 400, "Invalid label"},
      {"PUT", "/api/mistakes/" + NO_SUCH_ID, {{"label", "y"}}, 404, "Mistake not found"},
  };
  // EXPECT lets the remaining cases run after a failure, and the printed request tells which row
  // of the table failed.
  for (const auto& c : cases) {
    auto r = call(app, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.method << " " << c.path << " " << c.body.dump();
  }
  // Only "A" from the start of the test; the mistakes are the five a new journal begins with.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM playbooks"), 1);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM mistakes"), 5);
}

TEST(Mistakes, SeededListMayBeEditedAndDeleted) {
  TestApp app;
  Json list = call(app, "GET", "/api/mistakes").body;
  std::vector<std::string> labels;
  for (const Json& m : list) labels.push_back(m["label"].get<std::string>());
  // Compared as a whole vector, so the order of the list is checked along with its labels.
  EXPECT_EQ(labels, (std::vector<std::string>{"Moved stop", "Early exit", "Chased entry", "Oversized", "No setup"}));

  // Unused: gone. Used: archived, still on its trade.
  EXPECT_EQ(call(app, "DELETE", "/api/mistakes/" + mistake_id(app, "No setup")).body["status"], "deleted");
  std::string moved = mistake_id(app, "Moved stop");
  std::string trade = add_trades(app, 1)[0];
  ASSERT_EQ(call(app, "PUT", "/api/trades/" + trade + "/review", {{"mistakes", {moved}}}).status, 200);
  EXPECT_EQ(call(app, "DELETE", "/api/mistakes/" + moved).body["status"], "archived");
  EXPECT_EQ(call(app, "GET", "/api/trades").body[0]["review"]["mistakes"], Json::array({moved}));
  // Five at the start less the deleted "No setup" is four: the archived "Moved stop" is still
  // counted.
  EXPECT_EQ(call(app, "GET", "/api/mistakes").body.size(), 4u);

  auto r = call(app, "POST", "/api/mistakes", {{"label", "Revenge trade"}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(call(app, "PUT", "/api/mistakes/" + r.body["id"].get<std::string>(), {{"label", "Revenge"}}).status, 200);
  // mistake_id gives "" for an unknown label, so this shows that the rename was stored.
  EXPECT_NE(mistake_id(app, "Revenge"), "");
}

// Criteria are valid only together with the playbook they belong to: other_c is refused under
// "Mine", and mine_a is refused when no playbook is named. Grades are case-sensitive, so "a" is
// refused although "A" is a grade.
TEST(Reviews, BadInputIsRefusedByFieldAndStoresNothing) {
  TestApp app;
  std::string mine = make_playbook(app, "Mine", Json::array({"a", "b"}));
  std::string other = make_playbook(app, "Other", Json::array({"c"}));
  std::string mine_a = criteria_ids(playbook(app, mine))[0];
  std::string other_c = criteria_ids(playbook(app, other))[0];
  std::string moved = mistake_id(app, "Moved stop");
  std::string trade = add_trades(app, 1)[0];
  struct Case {
    std::string path;
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {"/api/trades/x/review", Json::object(), 400, "Invalid trade id"},
      {"/api/trades/" + NO_SUCH_ID + "/review", Json::object(), 404, "Trade not found"},
      {"/api/trades/" + trade + "/review", {{"playbook_id", NO_SUCH_ID}}, 400, "Invalid playbook_id"},
      {"/api/trades/" + trade + "/review", {{"playbook_id", 7}}, 400, "Invalid playbook_id"},
      {"/api/trades/" + trade + "/review", {{"playbook_id", mine}, {"criteria", {other_c}}}, 400, "Invalid criteria"},
      {"/api/trades/" + trade + "/review", {{"criteria", {mine_a}}}, 400, "Invalid criteria"},
      {"/api/trades/" + trade + "/review", {{"playbook_id", mine}, {"criteria", "a"}}, 400, "Invalid criteria"},
      {"/api/trades/" + trade + "/review", {{"mistakes", {NO_SUCH_ID}}}, 400, "Invalid mistakes"},
      {"/api/trades/" + trade + "/review", {{"mistakes", {moved}}, {"grade", "Z"}}, 400, "Invalid grade"},
      {"/api/trades/" + trade + "/review", {{"grade", "a"}}, 400, "Invalid grade"},
  };
  for (const auto& c : cases) {
    auto r = call(app, "PUT", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.path << " " << c.body.dump();
  }
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_reviews"), 0);
  // Checked separately because one case pairs a valid mistake with the bad grade "Z": its link
  // must not be stored before the grade is refused.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_review_mistakes"), 0);

  // A good one, then an empty one that takes the review away again.
  auto r = call(app, "PUT", "/api/trades/" + trade + "/review",
                {{"playbook_id", mine}, {"criteria", {mine_a}}, {"mistakes", {moved}}, {"grade", "B"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  // Compares the whole object, so an extra field in the review would fail as well.
  EXPECT_EQ(r.body["review"],
            (Json{{"criteria", {mine_a}}, {"grade", "B"}, {"mistakes", {moved}}, {"playbook_id", mine}}));
  // A PUT replaces the whole review: criteria and mistakes are not named here, yet they are
  // cleared too. A null playbook and a "" grade count as empty, which leaves nothing to store.
  r = call(app, "PUT", "/api/trades/" + trade + "/review", {{"playbook_id", nullptr}, {"grade", ""}});
  EXPECT_TRUE(r.body["review"].is_null());
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_reviews"), 0);
}

// A trade without a review has no "review" key at all, not a null one, so its listing does not
// depend on the feature.
TEST(Reviews, UnreviewedTradesListAsBeforeAndReviewedOnesCarryTheirReview) {
  TestApp app;
  auto ids = add_trades(app, 2);
  // Kept as raw text, because parsed JSON would hide a change in key order or number format.
  std::string before = call(app, "GET", "/api/trades").raw;
  EXPECT_EQ(before.find("review"), std::string::npos);

  std::string p = make_playbook(app, "P", Json::array({"x"}));
  ASSERT_EQ(call(app, "PUT", "/api/trades/" + ids[0] + "/review", {{"playbook_id", p}, {"grade", "A"}}).status, 200);
  Json listed = call(app, "GET", "/api/trades").body;
  for (const Json& t : listed) {
    // Found by id, since both trades have the same date and time and their position says nothing.
    if (t["id"] == ids[0]) {
      EXPECT_EQ(t["review"]["grade"], "A");
      // No criterion was sent, and the review still lists an empty array rather than leaving the
      // key out.
      EXPECT_EQ(t["review"]["criteria"], Json::array());
    } else {
      EXPECT_FALSE(t.contains("review"));
    }
  }
  // Taken away again, the listing is the one of before, byte for byte.
  ASSERT_EQ(call(app, "PUT", "/api/trades/" + ids[0] + "/review", Json::object()).status, 200);
  EXPECT_EQ(call(app, "GET", "/api/trades").raw, before);
}

TEST(Bulk, ThousandTradesInOneRequestAndOneTransaction) {
  TestApp app;
  auto ids = add_trades(app, 1000, "orb, Scalp");
  std::string p = make_playbook(app, "P", Json::array({"x"}));
  std::string early = mistake_id(app, "Early exit");
  std::string moved = mistake_id(app, "Moved stop");
  // The playbook's own backup first.
  ASSERT_TRUE(app.wait_backups(1));
  std::uint64_t backups = app.backups_done();

  // Each pair of lists overlaps on purpose. "ORB" is already there as "orb", "scalp" has to match
  // "Scalp", and moved is both added and removed.
  auto r = call(app, "POST", "/api/trades/bulk",
                {{"ids", ids},
                 {"set", {{"playbook_id", p}, {"grade", "C"}}},
                 {"add_tags", {"A+", "ORB"}},
                 {"remove_tags", {"scalp"}},
                 {"add_mistakes", {early, moved}},
                 {"remove_mistakes", {moved}}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["updated"], 1000);
  // From "orb, Scalp": "ORB" matches "orb" without regard to case and is not added again, "Scalp"
  // goes and "A+" is appended, giving "orb, A+". The first spelling and the order are kept.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trades WHERE tags = 'orb, A+'"), 1000);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_reviews WHERE playbook_id = '" + p + "' AND grade = 'C'"),
            1000);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_review_mistakes WHERE mistake_id = '" + early + "'"), 1000);
  // The total equals the count for early alone, so no link to moved remains: removing wins over
  // adding within one request.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_review_mistakes"), 1000);
  // One backup for the whole edit.
  ASSERT_TRUE(app.wait_backups(backups + 1));
  // Without waiting for idle, a second backup still running would be missed and the exact count
  // below would pass too soon.
  EXPECT_TRUE(app.wait_backups_idle());
  EXPECT_EQ(app.backups_done(), backups + 1);

  // Taking the last parts of a review away leaves no review.
  r = call(app, "POST", "/api/trades/bulk",
           {{"ids", {ids[0]}}, {"set", {{"playbook_id", nullptr}, {"grade", nullptr}}}, {"remove_mistakes", {early}}});
  ASSERT_EQ(r.status, 200) << r.raw;
  // In a bulk edit null clears a field. With the playbook, the grade and the only mistake gone,
  // ids[0] has no review left: 1000 - 1 = 999.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_reviews"), 999);

  r = call(app, "POST", "/api/trades/bulk",
           {{"ids", Json(std::vector<std::string>(ids.begin(), ids.begin() + 10))}, {"delete", true}});
  EXPECT_EQ(r.body["deleted"], 10);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trades"), 990);
  // The ten deleted trades include ids[0], which had no review any more, so only nine reviews go
  // with them: 999 - 9 = 990.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_reviews"), 990);
}

// A bulk edit is all or nothing: one unknown id, or one of another account, refuses the request
// for the valid trade beside it too.
TEST(Bulk, BadInputIsRefusedByFieldAndStoresNothing) {
  TestApp app;
  auto ids = add_trades(app, 2, "x");
  std::string other_account_trade = new_uuid();
  {
    // Written by hand because add_trades only fills the active account. The block ends this
    // connection before the requests start.
    auto db = get_db(app.ctx().db_path);
    db.exec("INSERT INTO accounts (id, name) VALUES ('b0000000-0000-4000-8000-000000000001', 'B')");
    db.exec("INSERT INTO trades (id, date, model_type, direction, account_id) VALUES ('" + other_account_trade +
            "', '2026-01-01', 'reversal', 'long', 'b0000000-0000-4000-8000-000000000001')");
  }
  Json two = ids;
  // Errors inside set name the inner field, as in "set.grade", but an unknown key there is
  // reported as plain "set". A tag may not contain a comma, since commas separate the tags in the
  // stored column. Delete cannot be combined with another change.
  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      {{{"add_tags", {"y"}}}, "Invalid ids"},
      {{{"ids", Json::array()}, {"add_tags", {"y"}}}, "Invalid ids"},
      {{{"ids", {ids[0], NO_SUCH_ID}}, {"add_tags", {"y"}}}, "Invalid ids"},
      {{{"ids", {ids[0], other_account_trade}}, {"add_tags", {"y"}}}, "Invalid ids"},
      {{{"ids", two}, {"set", {{"playbook_id", NO_SUCH_ID}}}}, "Invalid set.playbook_id"},
      {{{"ids", two}, {"set", {{"grade", "Z"}}}}, "Invalid set.grade"},
      {{{"ids", two}, {"set", {{"colour", "x"}}}}, "Invalid set"},
      {{{"ids", two}, {"add_tags", {"a,b"}}}, "Invalid add_tags"},
      {{{"ids", two}, {"add_tags", {"y"}}, {"remove_mistakes", {NO_SUCH_ID}}}, "Invalid remove_mistakes"},
      {{{"ids", two}, {"add_tags", {"y"}}, {"delete", true}}, "Invalid delete"},
      {{{"ids", two}}, "No changes"},
  };
  for (const auto& c : cases) {
    auto r = call(app, "POST", "/api/trades/bulk", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  // Several cases carry a valid add_tags of "y" beside the bad part; had one been applied first,
  // the tags would no longer be exactly "x".
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trades WHERE tags = 'x'"), 2);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trade_reviews"), 0);
  // The two trades of the active account and the one of account B: the refused delete removed
  // none.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trades"), 3);
}

}  // namespace
}  // namespace kovra::test
