// Playbooks, mistakes and reviews through the export and a restore into a
// fresh program: the second export is the first, byte for byte.
#include <gtest/gtest.h>

#include <regex>

#include "playbooks/playbook_requests.h"

namespace kovra::test {
namespace {

std::string export_text(const TestApp& app) {
  std::string doc = app.client().Get("/api/export")->body;
  // The one value that depends on the moment.
  return std::regex_replace(doc, std::regex("\"exported_at\": \"[^\"]*\""), "\"exported_at\": \"T\"");
}

TEST(ReviewExport, UnusedFeatureWritesNoKeysAndAUsedOneComesBackIdentical) {
  TestApp first;
  add_trade(first, 10, 5);
  std::string plain = export_text(first);
  for (const char* key : {"\"playbooks\"", "\"mistakes\"", "\"trade_reviews\"", "\"playbook_criteria\""})
    EXPECT_EQ(plain.find(key), std::string::npos) << key;

  std::string p = make_playbook(first, "P", Json::array({"a", "b"}));
  std::string q = make_playbook(first, "Q", Json::array({"c"}));
  auto criteria = criteria_ids(playbook(first, p));
  std::string moved = mistake_id(first, "Moved stop");
  ASSERT_EQ(call(first, "DELETE", "/api/mistakes/" + mistake_id(first, "No setup")).status, 200);
  std::string revenge = call(first, "POST", "/api/mistakes", {{"label", "Revenge"}}).body["id"].get<std::string>();
  std::string t1 = add_trade(first, -50, 25), t2 = add_trade(first, 75, 25);
  ASSERT_EQ(call(first, "PUT", "/api/trades/" + t1 + "/review",
                 {{"playbook_id", p}, {"criteria", {criteria[1]}}, {"mistakes", {moved, revenge}}, {"grade", "D"}})
                .status,
            200);
  ASSERT_EQ(call(first, "PUT", "/api/trades/" + t2 + "/review", {{"playbook_id", q}}).status, 200);
  ASSERT_EQ(call(first, "DELETE", "/api/playbooks/" + q).body["status"], "archived");
  std::string doc = export_text(first);
  Json parsed = parse_json(doc);
  EXPECT_EQ(parsed["playbooks"].size(), 2u);
  EXPECT_EQ(parsed["mistakes"].size(), 5u);  // four seeded left, one added
  EXPECT_EQ(parsed["trade_reviews"].size(), 2u);
  EXPECT_EQ(parsed["trade_review_mistakes"].size(), 2u);

  TestApp second;
  httplib::MultipartFormDataItems items = {{"file", doc, "backup.kovra", "application/octet-stream"}};
  auto r = second.client().Post("/api/restore", items);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(export_text(second), doc);
  EXPECT_EQ(call(second, "GET", "/api/reports?group=mistake").body["rows"].size(), 2u);

  // Imported again (a merge), nothing is added twice.
  r = second.client().Post("/api/import", items);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(export_text(second), doc);
}

}  // namespace
}  // namespace kovra::test
