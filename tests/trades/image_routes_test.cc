// Deleting one image and fetching the full-size file, over HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "trades/trade_requests.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

// Takes its argument by value, so the caller keeps the id as stored and can still compare it with
// rows after sending the upper-cased copy.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

// std::remove only shifts the kept characters forward and returns the new end; erase then cuts the
// leftover tail. A 36-character id comes out as 32 hex digits.
std::string without_hyphens(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// Needs the image's row to exist, since it reads the first result without checking for one. A test
// that deletes an image must therefore fetch its path first.
fs::path stored_path(const TestApp& app, const std::string& image_id) {
  return query_rows(app, "SELECT filepath FROM trade_images WHERE id = ?", image_id)[0]["filepath"].get<std::string>();
}

// Refusals come in two stages: a malformed id gets 400 before any lookup, while a well-formed id
// that names no image of the active account gets 404. Another account's image answers exactly like
// an unknown id, so the reply does not reveal that it exists.
TEST(ImageRoutes, DeleteRefusalsAnswerFirstFailureAndChangeNothing) {
  TestApp app;
  std::string mine = insert_trade(app, active_account(app));
  std::string theirs = insert_trade(app, other_account(app));
  std::string my_image = insert_image(app, mine, 0);
  std::string their_image = insert_image(app, theirs, 0);
  struct Case {
    std::string id;
    int status;
    std::string error;
  };
  // One character too many or a leading space (the decoded %20) makes an id malformed, so ids are
  // not trimmed. An id without its hyphens passes the form check but matches no row, hence 404 and
  // not 400.
  const Case cases[] = {
      {"abc", 400, "Invalid image id"},
      {my_image + "0", 400, "Invalid image id"},
      {"%20" + my_image, 400, "Invalid image id"},
      {without_hyphens(my_image), 404, "Image not found"},
      {new_uuid(), 404, "Image not found"},
      {their_image, 404, "Image not found"},
      {mine, 404, "Image not found"},  // a trade id is not an image id
  };
  // Ordered by id so that the two snapshots compare equal whatever order the table yields its rows
  // in.
  Json before = query_rows(app, "SELECT * FROM trade_images ORDER BY id");
  std::uint64_t backups = app.backups_done();
  for (const auto& c : cases) {
    Reply r = del(app, "/api/images/" + c.id);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(r.body, Json({{"error", c.error}})) << c.id;
  }
  EXPECT_EQ(query_rows(app, "SELECT * FROM trade_images ORDER BY id"), before);
  // One file for each of the two inserted images: the refusal for the other account's image must
  // leave its file alone too.
  EXPECT_EQ(upload_names(app).size(), 2u);
  expect_backups_after(app, backups, 0, "refused image deletes");
}

// The sort orders 0, 3 and 7 have gaps on purpose: after the middle image goes, the others must
// still read 0 and 7, not be renumbered to 0 and 1.
TEST(ImageRoutes, DeleteRemovesRowThenFileAndKeepsOtherSortOrders) {
  TestApp app;
  std::string trade = insert_trade(app, active_account(app));
  std::string a = insert_image(app, trade, 0);
  std::string b = insert_image(app, trade, 3);
  std::string c = insert_image(app, trade, 7);
  // Read before the delete, because the path is gone once the row is.
  fs::path b_file = stored_path(app, b);
  std::uint64_t backups = app.backups_done();

  // The id goes out in upper case while the row holds it as inserted, so the route has to match
  // ids without regard to case.
  Reply r = del(app, "/api/images/" + upper(b));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"status", "deleted"}}));
  EXPECT_FALSE(fs::exists(b_file));
  EXPECT_EQ(query_rows(app, "SELECT id, sort_order FROM trade_images ORDER BY sort_order"),
            Json({{{"id", a}, {"sort_order", 0}}, {{"id", c}, {"sort_order", 7}}}));
  EXPECT_EQ(get(app, "/api/images/" + b + "/full").status, 404);
  EXPECT_EQ(get(app, "/api/images/" + a + "/full").status, 200);
  expect_backups_after(app, backups, 1, "image delete");

  // A file already gone: the row still goes, with the warning and the signal.
  fs::path c_file = stored_path(app, c);
  // Taking the file away by hand makes the route's own file removal fail while the row is still
  // there.
  fs::remove(c_file);
  Reply missing = del(app, "/api/images/" + c);
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, Json({{"status", "deleted"}}));
  EXPECT_TRUE(query_rows(app, "SELECT id FROM trade_images WHERE id = ?", c).empty());
  // Matches the log line up to the colon after the id; the failure text that follows is left open.
  EXPECT_NE(log_text(app).find("[WARNING] kovra: orphan image file after delete " + c + ": "), std::string::npos);
  // The baseline is one higher because the first delete already signalled a backup, so the two
  // deletes together make two.
  expect_backups_after(app, backups + 1, 1, "image delete, file missing");
}

// Reading differs from deleting: images of the other account's trade are served as well, where a
// delete would answer 404.
TEST(ImageRoutes, FullImageIsServedForAnyAccountWithItsTypeAndValidators) {
  TestApp app;
  std::string mine = insert_trade(app, active_account(app));
  std::string theirs = insert_trade(app, other_account(app));
  struct Case {
    std::string trade;
    std::string ext;
    std::string type;
  };
  const Case cases[] = {
      {mine, ".png", "image/png"}, {mine, ".jpg", "image/jpeg"},    {mine, ".jpeg", "image/jpeg"},
      {mine, ".gif", "image/gif"}, {theirs, ".webp", "image/webp"}, {theirs, ".bmp", "image/bmp"},
  };
  for (const auto& c : cases) {
    std::string content = "content of " + c.ext;
    std::string id = insert_image(app, c.trade, 0, c.ext, content);
    std::string path = "/api/images/" + upper(id) + "/full";
    Reply r = get(app, path);
    ASSERT_EQ(r.status, 200) << c.ext;
    EXPECT_EQ(r.raw, content) << c.ext;
    // Gives an empty string for an absent header, so a missing one shows up as a failed comparison
    // and end() is not dereferenced.
    auto header = [&](const Reply& reply, const char* name) {
      auto it = reply.headers.find(name);
      return it == reply.headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.ext;
    EXPECT_EQ(header(r, "Cache-Control"), "private, max-age=86400, immutable") << c.ext;
    EXPECT_FALSE(header(r, "Last-Modified").empty()) << c.ext;
    std::string etag = header(r, "ETag");
    // Stops the test here, since the conditional request below means nothing without a tag to send
    // back.
    ASSERT_FALSE(etag.empty()) << c.ext;

    Reply again = get(app, path, {{"If-None-Match", etag}});
    EXPECT_EQ(again.status, 304) << c.ext;
    EXPECT_TRUE(again.raw.empty()) << c.ext;
    // Range ends are inclusive: 0-6 is seven bytes, exactly the word "content" that starts each
    // body.
    Reply part = get(app, path, {{"Range", "bytes=0-6"}});
    EXPECT_EQ(part.status, 206) << c.ext;
    EXPECT_EQ(part.raw, "content") << c.ext;
  }
  EXPECT_EQ(app.backups_done(), 0u);
}

// An image whose row exists but whose file is gone gets the same 404 and text as an id that was
// never stored.
TEST(ImageRoutes, FullImageRefusalsAndMissingFiles) {
  TestApp app;
  std::string trade = insert_trade(app, active_account(app));
  std::string image = insert_image(app, trade, 0);
  std::string gone = insert_image(app, trade, 1);
  fs::remove(stored_path(app, gone));
  struct Case {
    std::string id;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"x", 400, "Invalid image id"},
      {image + "-", 400, "Invalid image id"},
      {without_hyphens(image), 404, "Image not found"},
      {new_uuid(), 404, "Image not found"},
      {gone, 404, "Image not found"},
  };
  for (const auto& c : cases) {
    Reply r = get(app, "/api/images/" + c.id + "/full");
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(r.body, Json({{"error", c.error}})) << c.id;
  }
}

// A journal folder moved as a whole: the rows still hold the old absolute
// paths, and the files are found by name in the current uploads folder.
TEST(ImageRoutes, MovedJournalFolderStillServesAndDeletesImages) {
  TestApp app;
  std::string trade = insert_trade(app, active_account(app));
  std::string image = insert_image(app, trade, 0, ".png", "moved bytes");
  // The last component has to stay the image id plus its extension, as that name is what leads to
  // the file in the current folder.
  std::string old_path = "/nonexistent-old-home/data/uploads/" + image + ".png";
  {
    // The inner scope closes the statement and the connection before the server is asked. The
    // update needs no WHERE because the table holds a single image.
    auto db = get_db(app.ctx().db_path);
    SQLite::Statement q(db, "UPDATE trade_images SET filepath = ?");
    q.bind(1, old_path);
    q.exec();
  }
  Reply r = get(app, "/api/images/" + image + "/full");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, "moved bytes");
  EXPECT_EQ(del(app, "/api/images/" + image).status, 200);
  // The status alone would not prove this, since a delete also answers 200 when the file cannot be
  // removed; the empty folder shows that the moved file was found and deleted.
  EXPECT_TRUE(upload_names(app).empty());
}

}  // namespace
}  // namespace kovra::test
