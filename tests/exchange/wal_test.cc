// Connections keep the WAL when they close, so the backup thread folds it
// into trades.db after each backup: a copy of trades.db alone must then hold
// every change.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "support/test_support.h"

namespace kovra::test {
namespace {

TEST(Wal, TradesDbAloneHoldsEveryChangeOnceTheBackupIsDone) {
  TestApp app;
  auto res = app.client().Post("/api/accounts", R"({"name":"Second"})", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201);
  ASSERT_TRUE(app.wait_backups(1));

  TempDir copy;
  std::filesystem::copy_file(app.ctx().db_path, copy.path() / "trades.db");
  ASSERT_FALSE(std::filesystem::exists(copy.path() / "trades.db-wal"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((copy.path() / "trades.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM accounts WHERE name = 'Second'", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace kovra::test
