// Trades written straight into the store, and report answers read over HTTP.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/values.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {

// Lets the report tests plant trades and accounts directly in the app's database and read the
// answers back over HTTP. The defaults describe a complete trade, so a test names only the fields
// that matter to it, in declaration order, as designated initializers require. Each database
// helper opens its own connection, and its writes are committed before the test sends a request.
struct T {
  double pnl = 0;
  std::string date = "2024-05-01";
  std::optional<std::string> time = "10:00";  // nullopt stores NULL
  std::string model = "continuation";
  std::string direction = "long";
  double risk = 100;
  std::string outcome = "";
  std::string created_at = "2024-05-01 00:00:00";
  std::string account = "";  // "" : the active account
  std::string instrument = "NQ";
  std::int64_t contracts = 1;
  std::string tags = "";
};

// Takes an active account for granted, so a test that deletes the accounts must ask before that.
inline std::string active_account(const TestApp& app) {
  SQLite::Database db = get_db(app.ctx().db_path);
  return get_active_account_id(db).value();
}

inline void insert_trades(const TestApp& app, const std::vector<T>& trades) {
  SQLite::Database db = get_db(app.ctx().db_path);
  std::string active = get_active_account_id(db).value();
  // The batch goes in as a whole: if a row throws, the transaction is rolled back on the way out.
  SQLite::Transaction tx(db);
  SQLite::Statement stmt(db,
                         "INSERT INTO trades (id, date, time, model_type, direction, risk_amount, pnl, outcome, "
                         "created_at, account_id, instrument, contracts, tags) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const T& t : trades) {
    stmt.bind(1, new_uuid());
    stmt.bind(2, t.date);
    // Binding an index without a value stores NULL, which the tests keep apart from an empty text.
    if (t.time)
      stmt.bind(3, *t.time);
    else
      stmt.bind(3);
    stmt.bind(4, t.model);
    stmt.bind(5, t.direction);
    stmt.bind(6, t.risk);
    stmt.bind(7, t.pnl);
    stmt.bind(8, t.outcome);
    stmt.bind(9, t.created_at);
    stmt.bind(10, t.account.empty() ? active : t.account);
    stmt.bind(11, t.instrument);
    stmt.bind(12, t.contracts);
    stmt.bind(13, t.tags);
    stmt.exec();
    // A statement that has run must be reset before new values can be bound for the next trade.
    stmt.reset();
  }
  tx.commit();
}

inline void exec_sql(const TestApp& app, const std::string& sql) {
  SQLite::Database db = get_db(app.ctx().db_path);
  db.exec(sql);
}

// A second account (not active) for scope tests.
inline std::string add_account(const TestApp& app, const std::string& name, double starting_balance) {
  std::string id = new_uuid();
  SQLite::Database db = get_db(app.ctx().db_path);
  SQLite::Statement stmt(db, "INSERT INTO accounts (id, name, starting_balance, sort_order) VALUES (?, ?, ?, 5)");
  stmt.bind(1, id);
  stmt.bind(2, name);
  stmt.bind(3, starting_balance);
  stmt.exec();
  return id;
}

inline Json get_json(const TestApp& app, const std::string& path, int expected_status = 200) {
  auto res = app.client().Get(path);
  EXPECT_TRUE(res) << path;
  // Gives a null value when no response came, so the caller does not dereference an empty result.
  if (!res) return nullptr;
  EXPECT_EQ(res->status, expected_status) << path << ": " << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << path;
  return parse_json(res->body);
}

// Compares in the response text form, so 0 and 0.0 differ, as they do on
// the wire.
inline void expect_fields(const Json& actual, const Json& expected, const std::string& label) {
  // Walks the expected keys only; further keys in the answer are ignored.
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    // A missing key ends this helper, not the calling test.
    ASSERT_TRUE(actual.contains(it.key())) << label << ": missing " << it.key();
    EXPECT_EQ(to_response_json(actual[it.key()]), to_response_json(it.value())) << label << ": key " << it.key();
  }
}

}  // namespace kovra::test
