// The one place that writes the rows of trades, their images, accounts and
// instruments. The tables' own checks (NOT NULL, CHECK, foreign keys) stay
// the last word: a row they refuse throws SQLite::Exception.
//
//   TradeRows rows(db);               // statements prepared once
//   TradeRow t;
//   t.id = id;  t.date = "2026-03-02";  t.model_type = "reversal"; ...
//   t.account_id = account;
//   rows.insert_trade(t);
//   rows.insert_image({image_id, id, "shot.png", path, thumbnail, 0});
//
//   insert_account(db, {id, "Evaluation", 50000.0, 0.0});
//   put_instrument(db, {"MNQ", "Micro Nasdaq", 0.25, 0.5, "USD"}, InstrumentOwner::user);
//
// Rows hold views: the texts they name must outlive the insert, and are not
// copied (a platform import writes thousands of rows).
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string_view>

struct sqlite3_stmt;

namespace kovra {

struct TradeRow {
  std::string_view id;
  std::optional<std::string_view> date;  // nothing: NULL, which the table refuses
  std::string_view time;
  std::string_view instrument = "NQ";
  std::string_view model_type = "continuation";
  std::string_view direction = "long";
  std::optional<double> entry_price, exit_price;
  double risk_amount = 0.0;
  double pnl = 0.0;
  std::int64_t contracts = 1;
  std::string_view outcome;
  std::string_view notes;
  std::string_view tags;
  std::optional<std::string_view> created_at, updated_at;  // nothing: now (UTC, as the table's default)
  std::string_view account_id;
};

struct ImageRow {
  std::string_view id;
  std::string_view trade_id;
  std::string_view filename;
  std::string_view filepath;
  std::string_view thumbnail;
  std::int64_t sort_order = 0;
};

class TradeRows {
 public:
  explicit TradeRows(SQLite::Database& db);
  ~TradeRows();
  TradeRows(const TradeRows&) = delete;
  TradeRows& operator=(const TradeRows&) = delete;

  void insert_trade(const TradeRow& row);
  void insert_image(const ImageRow& row);

 private:
  sqlite3_stmt* prepared(sqlite3_stmt*& slot, const char* sql);
  void run(sqlite3_stmt* stmt);
  SQLite::Database& db_;
  sqlite3_stmt* trade_ = nullptr;
  sqlite3_stmt* image_ = nullptr;
};

struct AccountRow {
  std::string_view id;
  std::string_view name;
  double starting_balance = 50000.0;
  double daily_loss_limit = 0.0;
  std::optional<std::int64_t> sort_order;      // nothing: after every account
  std::optional<std::string_view> created_at;  // nothing: now
};
void insert_account(SQLite::Database& db, const AccountRow& row);

struct InstrumentRow {
  std::string_view root;
  std::string_view name;
  double tick_size = 0.0;
  double point_value = 0.0;
  std::string_view currency = "USD";
};
// user: the row is the user's and replaces any row of the root; builtin: a
// row of the program's own list, added only where the root has none.
enum class InstrumentOwner { user, builtin };
void put_instrument(SQLite::Database& db, const InstrumentRow& row, InstrumentOwner owner);

}  // namespace kovra
