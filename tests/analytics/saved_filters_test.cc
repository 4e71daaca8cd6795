// Saved filters: kept by name, checked as the views read them, and carried
// by the export into another journal.
#include "analytics/report_fixture.h"

namespace kovra::test {
namespace {

// Sends the body as JSON with the headers from same_origin() and returns the raw result, so each
// test checks status and body itself.
httplib::Result post_json(const TestApp& app, const std::string& path, const Json& body) {
  return app.client().Post(path, app.same_origin(), body.dump(), "application/json");
}

TEST(SavedFilters, SavedByNameReplacedByNameAndDeleted) {
  TestApp app(false);
  EXPECT_EQ(get_json(app, "/api/saved-filters"), Json::array());
  // The name goes in with spaces around it and is listed without them. The second POST therefore
  // finds the same entry by its trimmed name, answers 200 in place of 201 and keeps the id.
  auto first =
      post_json(app, "/api/saved-filters", {{"name", " MNQ Tuesdays "}, {"query", "instrument=MNQ&weekday=2"}});
  ASSERT_EQ(first->status, 201);
  std::string id = parse_json(first->body)["id"];
  auto again = post_json(app, "/api/saved-filters", {{"name", "MNQ Tuesdays"}, {"query", "instrument=MNQ&weekday=3"}});
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(parse_json(again->body)["id"], id);
  Json list = get_json(app, "/api/saved-filters");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "MNQ Tuesdays");
  EXPECT_EQ(list[0]["query"], "instrument=MNQ&weekday=3");

  // The first DELETE removes the entry, so the same id then answers 404. Text that is no id at all
  // answers 400.
  EXPECT_EQ(app.client().Delete("/api/saved-filters/" + id, app.same_origin())->status, 200);
  EXPECT_EQ(app.client().Delete("/api/saved-filters/" + id, app.same_origin())->status, 404);
  EXPECT_EQ(app.client().Delete("/api/saved-filters/nope", app.same_origin())->status, 400);
  EXPECT_EQ(get_json(app, "/api/saved-filters"), Json::array());
}

TEST(SavedFilters, RefusesWhatTheViewsCouldNotRead) {
  TestApp app(false);
  // Missing, blank and 81-character names are refused, and so are queries with a value out of
  // range (weekday=8), a parameter no filter may hold (limit) or a type other than text.
  const std::vector<std::pair<Json, std::string>> bad = {
      {{{"query", "weekday=2"}}, "Invalid name"},
      {{{"name", "   "}, {"query", "weekday=2"}}, "Invalid name"},
      {{{"name", std::string(81, 'x')}, {"query", "weekday=2"}}, "Invalid name"},
      {{{"name", "a"}}, "Invalid query"},
      {{{"name", "a"}, {"query", "weekday=8"}}, "Invalid query"},
      {{{"name", "a"}, {"query", "limit=5"}}, "Invalid query"},
      {{{"name", "a"}, {"query", 5}}, "Invalid query"},
  };
  for (const auto& [body, message] : bad) {
    auto res = post_json(app, "/api/saved-filters", body);
    EXPECT_EQ(res->status, 400) << body.dump();
    EXPECT_EQ(parse_json(res->body)["error"], message) << body.dump();
  }
  // None of the refused bodies may leave an entry behind.
  EXPECT_EQ(get_json(app, "/api/saved-filters"), Json::array());
}

TEST(SavedFilters, TheExportCarriesThemIntoAnotherJournal) {
  // Two separate journals, so what the second one lists can only have come through the export
  // document.
  TestApp from(false), into(false);
  post_json(from, "/api/saved-filters", {{"name", "Été ORB"}, {"query", "tag_any=orb&hour=09,10"}});
  post_json(from, "/api/saved-filters", {{"name", "Shorts"}, {"query", "direction=short"}});
  auto exported = from.client().Get("/api/export");
  ASSERT_EQ(exported->status, 200);
  Json doc = parse_json(exported->body);
  ASSERT_TRUE(doc.contains("saved_filters"));
  EXPECT_EQ(doc["saved_filters"].size(), 2u);

  httplib::MultipartFormDataItems items = {{"file", exported->body, "kovra_export.kovra", "application/octet-stream"}};
  auto imported = into.client().Post("/api/import", into.same_origin(), items);
  ASSERT_EQ(imported->status, 200) << imported->body;
  // The whole answers are compared, so order, accented name and query text must all survive the
  // trip.
  EXPECT_EQ(get_json(into, "/api/saved-filters"), get_json(from, "/api/saved-filters"));
  // Imported again, nothing is added twice.
  into.client().Post("/api/import", into.same_origin(), items);
  EXPECT_EQ(get_json(into, "/api/saved-filters").size(), 2u);
}

}  // namespace
}  // namespace kovra::test
