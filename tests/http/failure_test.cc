// A handler that fails after reading its whole body must still deliver the
// framework's 500 page, and the server must go on serving.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kovra::test {
namespace {

TEST(FailedHandler, FiveHundredAfterAWholeBodyReachesTheClient) {
  TestApp app;
  auto client = app.client();
  auto created = client.Post("/api/trades", httplib::MultipartFormDataItems{{"pnl", "10", "", ""}});
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  std::string id = parse_json(created->body).at("id").get<std::string>();

  // An edit without "date" fails on the NOT NULL column: the framework's 500.
  for (int i = 0; i < 20; ++i) {
    auto res = client.Put("/api/trades/" + id, httplib::MultipartFormDataItems{{"notes", "x", "", ""}});
    ASSERT_TRUE(res) << "attempt " << i << ": the connection was dropped instead of answered";
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(res->body.find("Internal Server Error"), std::string::npos);
  }
  auto after = client.Get("/api/trades");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

}  // namespace
}  // namespace kovra::test
