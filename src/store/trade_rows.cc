/*
 * Writes trades, images, accounts and instruments into their tables. TradeRows serves repeated
 * inserts: each of its two statements is compiled on first use, kept in a slot, and then reset,
 * bound and stepped for every row. Accounts and instruments use a statement built per call
 * instead. Failures surface as SQLite exceptions, and no transaction is opened here, so grouping
 * several rows into one is up to the caller.
 */
#include "store/trade_rows.h"

#include <sqlite3.h>

namespace kovra {
namespace {

// Texts are bound without a copy: rows hold views that outlive the step.
// An empty view may hold no pointer, which SQLite would bind as NULL.
void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data() ? text.data() : "", static_cast<int>(text.size()), SQLITE_STATIC);
}
// An absent text becomes NULL while a present but empty one is stored as '', so the two stay
// distinct in the table.
void bind_text(sqlite3_stmt* stmt, int index, const std::optional<std::string_view>& text) {
  if (text)
    bind_text(stmt, index, *text);
  else
    sqlite3_bind_null(stmt, index);
}
void bind_real(sqlite3_stmt* stmt, int index, const std::optional<double>& value) {
  if (value)
    sqlite3_bind_double(stmt, index, *value);
  else
    sqlite3_bind_null(stmt, index);
}

// The defaults of the tables for the columns a row may leave out.
constexpr const char* INSERT_TRADE =
    "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, exit_price, risk_amount, "
    "pnl, contracts, outcome, notes, tags, created_at, updated_at, account_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, COALESCE(?, datetime('now')), COALESCE(?, datetime('now')), ?)";
constexpr const char* INSERT_IMAGE =
    "INSERT INTO trade_images (id, trade_id, filename, filepath, thumbnail, sort_order) VALUES (?, ?, ?, ?, ?, ?)";

}  // namespace

TradeRows::TradeRows(SQLite::Database& db) : db_(db) {}

// Finalizing a null statement does nothing, so a slot never used needs no check. The connection
// must still be open at this point.
TradeRows::~TradeRows() {
  sqlite3_finalize(trade_);
  sqlite3_finalize(image_);
}

// A failed compile leaves the slot null, so the next call tries again. Resetting keeps the old
// bindings, which is why each insert must bind every parameter, nulls included, or a value of the
// previous row would carry over.
sqlite3_stmt* TradeRows::prepared(sqlite3_stmt*& slot, const char* sql) {
  if (!slot) {
    int rc = sqlite3_prepare_v2(db_.getHandle(), sql, -1, &slot, nullptr);
    if (rc != SQLITE_OK) throw SQLite::Exception(db_.getHandle(), rc);
  } else {
    sqlite3_reset(slot);
  }
  return slot;
}

void TradeRows::run(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    SQLite::Exception failure(db_.getHandle(), rc);  // before the reset, with the database's message
    sqlite3_reset(stmt);
    throw failure;
  }
  // Leaves the statement ready for new bindings; SQLite refuses to bind one that has been stepped
  // and not reset.
  sqlite3_reset(stmt);
}

// The bind positions follow the column list of INSERT_TRADE, so the two must change together. Null
// timestamps at 15 and 16 become the current time through COALESCE.
void TradeRows::insert_trade(const TradeRow& r) {
  sqlite3_stmt* s = prepared(trade_, INSERT_TRADE);
  bind_text(s, 1, r.id);
  bind_text(s, 2, r.date);
  bind_text(s, 3, r.time);
  bind_text(s, 4, r.instrument);
  bind_text(s, 5, r.model_type);
  bind_text(s, 6, r.direction);
  bind_real(s, 7, r.entry_price);
  bind_real(s, 8, r.exit_price);
  sqlite3_bind_double(s, 9, r.risk_amount);
  sqlite3_bind_double(s, 10, r.pnl);
  sqlite3_bind_int64(s, 11, r.contracts);
  bind_text(s, 12, r.outcome);
  bind_text(s, 13, r.notes);
  bind_text(s, 14, r.tags);
  bind_text(s, 15, r.created_at);
  bind_text(s, 16, r.updated_at);
  bind_text(s, 17, r.account_id);
  run(s);
}

void TradeRows::insert_image(const ImageRow& r) {
  sqlite3_stmt* s = prepared(image_, INSERT_IMAGE);
  bind_text(s, 1, r.id);
  bind_text(s, 2, r.trade_id);
  bind_text(s, 3, r.filename);
  bind_text(s, 4, r.filepath);
  bind_text(s, 5, r.thumbnail);
  sqlite3_bind_int64(s, 6, r.sort_order);
  run(s);
}

// MAX without GROUP BY yields exactly one row even from an empty table, so one account is always
// inserted. Without a given sort_order, largest place 4 gives 5; with no accounts MAX is NULL and
// the place is 0.
void insert_account(SQLite::Database& db, const AccountRow& r) {
  // The next place is read by the insert itself, so that two creations at
  // once cannot both take the same largest value.
  SQLite::Statement ins(db,
                        "INSERT INTO accounts (id, name, starting_balance, daily_loss_limit, sort_order, created_at) "
                        "SELECT ?, ?, ?, ?, COALESCE(?, MAX(sort_order) + 1, 0), COALESCE(?, datetime('now')) "
                        "FROM accounts");
  // Views are turned into strings because bind takes a std::string, which SQLiteCpp copies, so the
  // temporary may go before exec.
  ins.bind(1, std::string(r.id));
  ins.bind(2, std::string(r.name));
  ins.bind(3, r.starting_balance);
  ins.bind(4, r.daily_loss_limit);
  if (r.sort_order)
    ins.bind(5, *r.sort_order);
  else
    ins.bind(5);
  if (r.created_at)
    ins.bind(6, std::string(*r.created_at));
  else
    ins.bind(6);
  ins.exec();
}

// On a key conflict a user's instrument replaces the whole stored row, while any other owner's is
// dropped silently and the existing row stays. A built-in definition can thus be put again without
// undoing a user's own.
void put_instrument(SQLite::Database& db, const InstrumentRow& r, InstrumentOwner owner) {
  SQLite::Statement up(db, owner == InstrumentOwner::user
                               ? "INSERT OR REPLACE INTO instruments (root, name, tick_size, point_value, currency, "
                                 "user_defined) VALUES (?, ?, ?, ?, ?, 1)"
                               : "INSERT OR IGNORE INTO instruments (root, name, tick_size, point_value, currency, "
                                 "user_defined) VALUES (?, ?, ?, ?, ?, 0)");
  up.bind(1, std::string(r.root));
  up.bind(2, std::string(r.name));
  up.bind(3, r.tick_size);
  up.bind(4, r.point_value);
  up.bind(5, std::string(r.currency));
  up.exec();
}

}  // namespace kovra
