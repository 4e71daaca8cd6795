// The journal store: one SQLite file, opened per request or task.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/refusal.h"

namespace kovra {

// A new connection to the journal file (created when missing), with WAL,
// foreign keys and a 5-second busy timeout. Owned by the caller, used on the
// caller's thread only.
SQLite::Database get_db(const std::filesystem::path& db_path);

// Opens the write transaction with BEGIN IMMEDIATE, so that a handler that
// reads and then writes takes the write lock up front and never fails on a
// lock upgrade; rolls back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(SQLite::Database& db) : tx_(db, SQLite::TransactionBehavior::IMMEDIATE) {}
  void commit() { tx_.commit(); }

 private:
  SQLite::Transaction tx_;
};

// Creates and migrates the schema, makes the default account when there is
// none and repairs the active-account pointer; commits once. Throws on failure.
void init_db(const std::filesystem::path& db_path);

// The active account's identifier, falling back to the first account (with an
// ERROR record) when the pointer names none; nothing when there is no account.
std::optional<std::string> get_active_account_id(SQLite::Database& db);
bool account_exists(SQLite::Database& db, const std::string& id);

// The identifier an account id text stands for, lower-cased; throws
// Refusal{400, "Invalid account id"} when the text is not one.
std::string account_id_of(std::string_view text);
// Throws Refusal{404, "Account not found"} unless an account has the id.
void require_account(SQLite::Database& db, const std::string& id);

bool table_has_column(SQLite::Database& db, const std::string& table, const std::string& column);

// The current row as an object keyed by column name, in the query's column
// order, each value read by its stored type.
Json row_to_dict(const SQLite::Statement& stmt);
// Steps through every remaining row.
Json rows_to_list(SQLite::Statement& stmt);
// One column value by its stored type.
Json column_value(const SQLite::Column& column);

// Binds a JSON scalar (null, number, text) at the 1-based index.
void bind_json(SQLite::Statement& stmt, int index, const Json& value);

}  // namespace kovra
