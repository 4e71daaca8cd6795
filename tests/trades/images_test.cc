/*
 * Checks how uploaded image parts become files in the uploads folder and rows in trade_images, and
 * how a stored path leads back to its file for reading or removal. The saving tests go through a
 * journal fixture that runs save_uploaded_images inside a write transaction and reads the rows
 * back over a separate connection, so they see only what was committed. The path tests leave the
 * table out: they write files by hand and pass path strings straight to resolve_stored_path and
 * remove_image_file.
 */
#include "trades/images.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/values.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TestApp;
using test::write_file;

// A program directory with its database and one trade of the active account.
struct Journal {
  TestApp app{false};
  // Set before the constructor body runs, which binds it into the new trade's row.
  std::string trade_id = new_uuid();

  // Dereferences the active account id unchecked, so it relies on a new program directory already
  // having an active account.
  Journal() {
    auto db = get_db(app.ctx().db_path);
    SQLite::Statement insert(db,
                             "INSERT INTO trades (id, date, model_type, direction, account_id) "
                             "VALUES (?, '2026-01-02', 'continuation', 'long', ?)");
    insert.bind(1, trade_id);
    insert.bind(2, *get_active_account_id(db));
    insert.exec();
  }

  const Ctx& ctx() const { return app.ctx(); }

  struct Row {
    std::string id, filename, filepath, thumbnail;
    std::int64_t sort_order;
  };
  // Opens its own connection on each call, so rows of a transaction that was not committed do not
  // appear.
  std::vector<Row> rows() const {
    auto db = get_db(ctx().db_path);
    SQLite::Statement q(db,
                        "SELECT id, filename, filepath, thumbnail, sort_order FROM trade_images "
                        "WHERE trade_id = ? ORDER BY sort_order");
    q.bind(1, trade_id);
    std::vector<Row> out;
    while (q.executeStep())
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     q.getColumn(3).getString(), q.getColumn(4).getInt64()});
    return out;
  }

  // The pointers refer to the caller's parts, which outlive the call. The transaction is dropped
  // without a commit when commit is false or when saving throws, and then no row remains.
  void save(const std::vector<FilePart>& parts, std::int64_t first, bool commit = true) {
    std::vector<const FilePart*> pointers;
    for (const auto& part : parts) pointers.push_back(&part);
    auto db = get_db(ctx().db_path);
    WriteTransaction tx(db);
    save_uploaded_images(ctx(), db, trade_id, pointers, first);
    if (commit) tx.commit();
  }
};

// The default content cannot be decoded as an image, which is why the saved rows are expected to
// have an empty thumbnail.
FilePart image_part(std::string filename, std::string content = "not an image") {
  return FilePart{"images", std::move(filename), "application/octet-stream", std::move(content)};
}

TEST(SaveUploadedImages, NamesFilesByIdentifierAndLowerCasedExtensionAndNumbersEveryPosition) {
  // A part is kept only if its file name, after the last slash or backslash, has an image
  // extension with a real name before it. So ".png" and "..png" are skipped, although
  // std::filesystem would see an extension in the second, and "dir.png/x" is skipped because the
  // extension belongs to the folder.
  Journal journal;
  // Position: 0 skipped, 1 kept, ... the sort order is first + position.
  journal.save({image_part(".png"), image_part("chart.PNG", "first"), image_part("notes.txt"),
                image_part("a.b.jpeg", "second"), image_part(""), image_part("chart"),
                image_part("C:\\shots\\x.gif", "third"), image_part("..png"), image_part("dir.png/x"),
                image_part("shots/y.WebP", "fourth"), image_part("z.bmp", "fifth"), image_part("q.jpg", "")},
               5);
  struct Expected {
    const char* filename;
    const char* ext;
    const char* content;
    std::int64_t sort_order;
  };
  // Skipped parts still use up their number: with first = 5, "chart.PNG" at position 1 gets 6 and
  // "a.b.jpeg" at position 3 gets 8, not 7. "q.jpg" shows that an empty body is still saved. The
  // original name is kept in full, folders included.
  const Expected expected[] = {{"chart.PNG", ".png", "first", 6},      {"a.b.jpeg", ".jpeg", "second", 8},
                               {"C:\\shots\\x.gif", ".gif", "third", 11}, {"shots/y.WebP", ".webp", "fourth", 14},
                               {"z.bmp", ".bmp", "fifth", 15},          {"q.jpg", ".jpg", "", 16}};
  const auto rows = journal.rows();
  // Must stop the test on a mismatch, because the loop indexes expected by row number.
  ASSERT_EQ(rows.size(), std::size(expected));
  const fs::path folder = fs::absolute(journal.ctx().uploads_dir);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].filename);
    EXPECT_TRUE(is_valid_uuid(rows[i].id));
    EXPECT_EQ(rows[i].filename, expected[i].filename);
    EXPECT_EQ(rows[i].filepath, (folder / (rows[i].id + expected[i].ext)).string());
    EXPECT_EQ(read_file(rows[i].filepath), expected[i].content);
    EXPECT_EQ(rows[i].sort_order, expected[i].sort_order);
    EXPECT_EQ(rows[i].thumbnail, "");  // none of these holds an image
  }
  std::size_t files = 0;
  // Counts every entry in the folder, so a file left behind for a skipped part would show.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, std::size(expected));
}

TEST(SaveUploadedImages, WritesNothingToTheDatabaseUnlessTheCallerCommits) {
  Journal journal;
  journal.save({image_part("a.png")}, 0, /*commit=*/false);
  EXPECT_TRUE(journal.rows().empty());
}

TEST(SaveUploadedImages, AFileThatCannotBeWrittenPropagates) {
  Journal journal;
  // With the folder gone the file cannot be created. The exception leaves save() before its
  // commit, so no row may point to a file that was not written.
  fs::remove_all(journal.ctx().uploads_dir);
  EXPECT_ANY_THROW(journal.save({image_part("a.png")}, 0));
  EXPECT_TRUE(journal.rows().empty());
}

TEST(StoredImageFiles, ResolveAtTheStoredPathOrByNameInTheCurrentUploadsFolder) {
  Journal journal;
  const Ctx& ctx = journal.ctx();
  // A folder outside the uploads folder. Its "other.png" does not have the id form, so it can be
  // found only at the stored path itself.
  test::TempDir elsewhere;
  const std::string id = new_uuid();
  const fs::path here = ctx.uploads_dir / (id + ".png");
  write_file(here, "x");
  write_file(elsewhere.path() / "other.png", "y");
  const std::string moved_from = "/gone/journal/data/uploads/" + id + ".png";

  struct Case {
    std::string stored;
    std::optional<fs::path> expected;
  };
  // The stored path wins if it names an existing file. Otherwise its last component, split at
  // either kind of slash, is looked up in the uploads folder, but only if it is an id plus an
  // image extension. "/gone/../<id>.png/.." ends in "..", so it yields nothing even though the id
  // occurs in it.
  const Case cases[] = {
      {here.string(), here},
      {(elsewhere.path() / "other.png").string(), elsewhere.path() / "other.png"},
      {moved_from, ctx.uploads_dir / (id + ".png")},
      {"C:\\old\\data\\uploads\\" + id + ".png", ctx.uploads_dir / (id + ".png")},
      {"/gone/" + new_uuid() + ".png", std::nullopt},  // right form, no such file here either
      {"/gone/" + id + ".txt", std::nullopt},           // not an image name of ours
      {"/gone/" + id, std::nullopt},
      {"/gone/../" + id + ".png/..", std::nullopt},
      {"", std::nullopt},
      {elsewhere.path().string(), std::nullopt},  // a folder is not a file
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_stored_path(ctx, c.stored), c.expected) << c.stored;
}

TEST(StoredImageFiles, RemovalDeletesTheResolvedFileAndReportsFailures) {
  Journal journal;
  const Ctx& ctx = journal.ctx();
  const std::string id = new_uuid();
  const fs::path file = ctx.uploads_dir / (id + ".jpg");
  write_file(file, "x");
  // An empty text means success. The stored folder does not exist, so the file deleted is the one
  // of the same name in the uploads folder.
  EXPECT_EQ(remove_image_file(ctx, "/gone/data/uploads/" + id + ".jpg"), "");
  EXPECT_FALSE(fs::exists(file));
  // Already gone, or never there: a failure text, as for any failed removal.
  EXPECT_NE(remove_image_file(ctx, file.string()), "");
  // "chart.png" is not an id-based name, so there is no second place to look.
  EXPECT_NE(remove_image_file(ctx, "/nowhere/chart.png"), "");
}

}  // namespace
}  // namespace kovra
