// Which trades a listing holds and in what order: the scope, the trade
// filter, a report row (group and key) and the limit of the request. The
// JSON listing and the spreadsheet download share it, so both list the same
// trades. Private to this folder.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string>

#include "http/handler.h"
#include "store/trade_filter.h"
#include "store/trade_groups.h"

namespace kovra {

// Every column of a trade, named so the answer does not depend on the order
// in which migrations added them.
inline constexpr const char* TRADE_COLUMNS =
    "id, date, time, instrument, model_type, direction, entry_price, exit_price, risk_amount, pnl, contracts, "
    "outcome, notes, tags, created_at, updated_at, account_id";

class ListingSelection {
 public:
  // Reads the request; an unusable filter value is refused (thrown).
  ListingSelection(SQLite::Database& db, const Input& in);

  // No trade can be listed (the journal has no account).
  bool nothing = false;

  // SELECT TRADE_COLUMNS ... in listing order: date, then time, newest first.
  std::string sql() const;
  void bind(SQLite::Statement& q) const;
  // Steps q through the listed trades and calls visit() on each: the report
  // row's key is checked here, and the limit counts the trades visited.
  template <class Visit>
  void for_each(SQLite::Database& db, SQLite::Statement& q, Visit visit) const {
    std::optional<GroupKeys> keys;
    int key_index = -1, pnl_index = -1, risk_index = -1;
    if (group_) {
      keys.emplace(db, *group_, playbook_);
      for (int i = 0; i < q.getColumnCount(); ++i) {
        std::string name = q.getColumnName(i);
        if (group_->column == name) key_index = i;
        if (name == "pnl") pnl_index = i;
        if (name == "risk_amount") risk_index = i;
      }
    }
    std::int64_t visited = 0;
    while (q.executeStep()) {
      if (keys && !keys->matches(q.getColumn(key_index), q.getColumn(pnl_index).getDouble(),
                                 q.getColumn(risk_index).getDouble(), group_key_))
        continue;
      visit();
      if (limit_ > 0 && ++visited == limit_) break;
    }
  }

 private:
  std::int64_t limit_ = 0;
  TradeFilter filter_;
  std::optional<std::string> account_;
  const TradeGroup* group_ = nullptr;
  std::string group_key_;
  std::string playbook_;  // whose criteria the "criteria" grouping takes
  bool sql_limit_ = false;
};

}  // namespace kovra
