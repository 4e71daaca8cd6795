// The report groupings of reviews (playbook, grade, mistake, one playbook's
// criteria) against figures worked out by hand, and the trades listed
// behind each row.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "playbooks/playbook_requests.h"

namespace kovra::test {
namespace {

// Five trades, risk 100 each:
//   t1 +300  P, criteria a b c (all met), grade A
//   t2 -100  P, criteria a b (one missing), grade B, Moved stop + Early exit
//   t3  +50  P, criterion a (two missing), grade B, Early exit
//   t4 -200  Q (archived afterwards, the trade keeps it), Moved stop
//   t5 +100  no review
struct Fixture {
  TestApp app;
  std::string p, q, a, b, c, moved, early;
  std::map<std::string, std::string> trades;

  Fixture() {
    p = make_playbook(app, "P", Json::array({"a", "b", "c"}));
    q = make_playbook(app, "Q", Json::array());
    auto ids = criteria_ids(playbook(app, p));
    a = ids[0], b = ids[1], c = ids[2];
    moved = mistake_id(app, "Moved stop");
    early = mistake_id(app, "Early exit");
    trades["t1"] = add_trade(app, 300, 100);
    trades["t2"] = add_trade(app, -100, 100);
    trades["t3"] = add_trade(app, 50, 100);
    trades["t4"] = add_trade(app, -200, 100);
    trades["t5"] = add_trade(app, 100, 100);
    review("t1", {{"playbook_id", p}, {"criteria", {a, b, c}}, {"grade", "A"}});
    review("t2", {{"playbook_id", p}, {"criteria", {a, b}}, {"grade", "B"}, {"mistakes", {moved, early}}});
    review("t3", {{"playbook_id", p}, {"criteria", {a}}, {"grade", "B"}, {"mistakes", {early}}});
    review("t4", {{"playbook_id", q}, {"mistakes", {moved}}});
    EXPECT_EQ(call(app, "DELETE", "/api/playbooks/" + q).body["status"], "archived");
  }
  void review(const std::string& trade, const Json& body) {
    auto r = call(app, "PUT", "/api/trades/" + trades[trade] + "/review", body);
    EXPECT_EQ(r.status, 200) << r.raw;
  }
  // The fixture names of the trades listed behind a row.
  std::set<std::string> listed(const std::string& query) {
    std::set<std::string> names;
    for (const Json& t : call(app, "GET", "/api/trades?" + query).body)
      for (const auto& [name, id] : trades)
        if (t["id"] == id) names.insert(name);
    return names;
  }
};

struct Row {
  Json key;
  std::int64_t trades;
  double net;
};

void expect_rows(const Json& rows, const std::vector<Row>& expected, const std::string& what) {
  ASSERT_EQ(rows.size(), expected.size()) << what << ": " << rows.dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i]["key"], expected[i].key) << what << " row " << i;
    EXPECT_EQ(rows[i]["trades"], expected[i].trades) << what << " row " << i;
    EXPECT_DOUBLE_EQ(rows[i]["net_pnl"].get<double>(), expected[i].net) << what << " row " << i;
  }
}

TEST(ReviewReports, PlaybookGradeAndMistakeRowsMatchTheHandFigures) {
  Fixture f;
  Json rows = call(f.app, "GET", "/api/reports?group=playbook").body["rows"];
  expect_rows(rows, {{nullptr, 1, 100}, {f.p, 3, 250}, {f.q, 1, -200}}, "playbook");
  EXPECT_EQ(rows[1]["label"], "P");
  EXPECT_EQ(rows[1]["wins"], 2);
  EXPECT_DOUBLE_EQ(rows[1]["profit_factor"].get<double>(), 3.5);  // 350 / 100
  EXPECT_EQ(rows[2]["archived"], true);

  rows = call(f.app, "GET", "/api/reports?group=grade").body["rows"];
  expect_rows(rows, {{nullptr, 2, -100}, {"A", 1, 300}, {"B", 2, -50}}, "grade");

  // t2 is in both mistake rows; each row's cost is its net P&L.
  rows = call(f.app, "GET", "/api/reports?group=mistake").body["rows"];
  expect_rows(rows, {{f.moved, 2, -300}, {f.early, 2, -50}}, "mistake");
  EXPECT_EQ(rows[0]["label"], "Moved stop");
  EXPECT_DOUBLE_EQ(rows[0]["cost"].get<double>(), -300);
  EXPECT_DOUBLE_EQ(rows[1]["cost"].get<double>(), -50);

  EXPECT_EQ(f.listed("group=mistake&key=" + f.moved), (std::set<std::string>{"t2", "t4"}));
  EXPECT_EQ(f.listed("group=playbook&key=" + f.q), (std::set<std::string>{"t4"}));
  EXPECT_EQ(f.listed("group=playbook&key="), (std::set<std::string>{"t5"}));
  EXPECT_EQ(f.listed("group=grade&key=B"), (std::set<std::string>{"t2", "t3"}));
}

TEST(ReviewReports, CriteriaRowsOfOnePlaybook) {
  Fixture f;
  auto r = call(f.app, "GET", "/api/reports?group=criteria&playbook=" + f.p);
  ASSERT_EQ(r.status, 200) << r.raw;
  // No trade missed criterion a, so it has no "not met" row.
  expect_rows(r.body["rows"],
              {{"all", 1, 300},
               {"missing:1", 1, -100},
               {"missing:2", 1, 50},
               {"met:" + f.a, 3, 250},
               {"met:" + f.b, 2, 200},
               {"unmet:" + f.b, 1, 50},
               {"met:" + f.c, 1, 300},
               {"unmet:" + f.c, 2, -50}},
              "criteria");
  EXPECT_EQ(r.body["rows"][0]["label"], "All criteria met");
  EXPECT_EQ(r.body["rows"][2]["label"], "2 criteria missing");
  EXPECT_EQ(r.body["rows"][7]["label"], "c: not met");

  EXPECT_EQ(f.listed("group=criteria&playbook=" + f.p + "&key=all"), (std::set<std::string>{"t1"}));
  EXPECT_EQ(f.listed("group=criteria&playbook=" + f.p + "&key=unmet:" + f.c), (std::set<std::string>{"t2", "t3"}));

  for (std::string query : {"", "&playbook=nope", "&playbook=00000000-0000-4000-8000-0000000000ff"}) {
    r = call(f.app, "GET", "/api/reports?group=criteria" + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body["error"], "Invalid playbook") << query;
  }
}

}  // namespace
}  // namespace kovra::test
