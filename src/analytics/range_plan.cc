#include "analytics/range_plan.h"

#include <cstdint>

#include "store/store.h"

namespace kovra {
namespace {

// Measured on 100,000 trades: a row reached through the date index costs
// about 2.3 times one reached through the account index and about 6 times
// one of a plain scan, so the date index pays below these shares of the rows.
constexpr double SHARE_VS_ACCOUNT = 0.4;
constexpr double SHARE_VS_SCAN = 0.15;
// Ranges of up to this many entries are settled without counting the whole
// scope: counting the range first and the scope only as far as it matters
// costs a few milliseconds at most, against the tens that a wrong plan costs.
constexpr std::int64_t SMALL_RANGE = 16384;

std::int64_t count_range(SQLite::Database& db, const TradeRange& r, std::int64_t limit) {
  SQLite::Statement stmt(
      db, "SELECT COUNT(*) FROM (SELECT 1 FROM trades INDEXED BY idx_trades_date WHERE " + r.condition + " LIMIT ?)");
  stmt.bind(1, r.low);
  stmt.bind(2, r.high);
  stmt.bind(3, limit);
  stmt.executeStep();
  return stmt.getColumn(0).getInt64();
}

std::int64_t count_scope(SQLite::Database& db, const TradeRange& r, std::int64_t limit) {
  SQLite::Statement stmt(db, r.all_accounts
                                 ? "SELECT COUNT(*) FROM (SELECT 1 FROM trades INDEXED BY idx_trades_date LIMIT ?)"
                                 : "SELECT COUNT(*) FROM (SELECT 1 FROM trades INDEXED BY idx_trades_account "
                                   "WHERE account_id = ? LIMIT ?)");
  int i = 1;
  if (!r.all_accounts) {
    if (r.account_id)
      stmt.bind(i++, *r.account_id);
    else
      stmt.bind(i++);
  }
  stmt.bind(i, limit);
  stmt.executeStep();
  return stmt.getColumn(0).getInt64();
}

bool date_index_pays(SQLite::Database& db, const TradeRange& r) {
  const double share = r.all_accounts ? SHARE_VS_SCAN : SHARE_VS_ACCOUNT;
  std::int64_t in_range = count_range(db, r, SMALL_RANGE);
  if (in_range < SMALL_RANGE) {
    // The scope only needs counting as far as the point where it wins.
    auto enough = static_cast<std::int64_t>(static_cast<double>(in_range) / share) + 1;
    return count_scope(db, r, enough) >= enough;
  }
  std::int64_t scope = count_scope(db, r, INT64_MAX);
  auto enough = static_cast<std::int64_t>(static_cast<double>(scope) * share);
  return count_range(db, r, enough + 1) <= enough;
}

// A row of a plain scan costs about 2.6 times less than one reached through
// the account index (see above), so a scan wins above this share.
constexpr double ACCOUNT_VS_SCAN = 1.0 / 2.6;

}  // namespace

std::string scan_source(SQLite::Database& db, const TradeRange& range) {
  // Rows are never renumbered, so the largest row number bounds the
  // table's size from above at the cost of one index step.
  const std::int64_t table = db.execAndGet("SELECT COALESCE(MAX(rowid), 0) FROM trades").getInt64();
  const std::int64_t in_range = count_range(db, range, SMALL_RANGE);
  if (in_range < SMALL_RANGE && static_cast<double>(in_range) < SHARE_VS_SCAN * static_cast<double>(table)) {
    if (range.all_accounts) return "trades INDEXED BY idx_trades_date";
    auto enough = static_cast<std::int64_t>(static_cast<double>(in_range) / SHARE_VS_ACCOUNT) + 1;
    if (count_scope(db, range, enough) >= enough) return "trades INDEXED BY idx_trades_date";
  }
  if (range.all_accounts) return "trades NOT INDEXED";
  auto enough = static_cast<std::int64_t>(static_cast<double>(table) * ACCOUNT_VS_SCAN) + 1;
  return count_scope(db, range, enough) < enough ? "trades INDEXED BY idx_trades_account" : "trades NOT INDEXED";
}

std::string trades_source(SQLite::Database& db, const TradeRange& range) {
  if (date_index_pays(db, range)) return "trades INDEXED BY idx_trades_date";
  return range.all_accounts ? "trades NOT INDEXED" : "trades INDEXED BY idx_trades_account";
}

std::string range_where(const TradeRange& range) {
  std::string where = (range.all_accounts ? " WHERE " : " WHERE account_id = ? AND ") + range.condition;
  if (range.filter.accounts) where += " AND " + range.filter.accounts_condition();
  return where + range.filter.conditions(range.filter_dates);
}

int bind_range(SQLite::Statement& stmt, const TradeRange& range) {
  int i = 1;
  if (!range.all_accounts) {
    if (range.account_id)
      stmt.bind(i++, *range.account_id);
    else
      stmt.bind(i++);  // NULL matches no trade
  }
  stmt.bind(i++, range.low);
  stmt.bind(i++, range.high);
  i = range.filter.bind_accounts(stmt, i);
  return range.filter.bind(stmt, i, range.filter_dates);
}

TradeFilter requested_filter(SQLite::Database& db, const Input& in) {
  return read_trade_filter(
      db, [&](std::string_view name) { return in.query(name); }, ModelRule::refuse_unusable);
}

TradeRange requested_range(SQLite::Database& db, const Input& in) {
  TradeRange range;
  range.filter = requested_filter(db, in);
  range.all_accounts = in.query("all_accounts") == "1" || range.filter.accounts;
  if (!range.all_accounts) range.account_id = get_active_account_id(db);
  range.condition = "date >= ? AND date <= ?";
  range.low = in.query("from").value_or("2000-01-01");
  range.high = in.query("to").value_or("2099-12-31");
  return range;
}

}  // namespace kovra
