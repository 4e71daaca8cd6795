// Choosing the index for a report over a date range. Private to analytics.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "store/trade_filter.h"

namespace kovra {

// The trades a report reads: one account (a missing account matches no
// trade) or all accounts, and a date range given as a condition on `date`
// with its two bounds ("date >= ? AND date <= ?" or "... date < ?").
// A filter narrows it further; its accounts list, when given, takes the
// place of the scope (all_accounts is then set, so that the account index is
// judged as for all accounts, and scope_is_all() tells the answer the truth).
struct TradeRange {
  bool all_accounts = false;
  std::optional<std::string> account_id;
  std::string condition;
  std::string low;
  std::string high;
  TradeFilter filter;
  // The filter's from/to apply too (routes without a range of their own).
  bool filter_dates = false;

  bool scope_is_all() const { return all_accounts && !filter.accounts; }
};

// The FROM clause for this range: "trades INDEXED BY idx_trades_date" when
// the range is a small part of the scope, otherwise the account index (or a
// plain scan for all accounts). Without statistics SQLite cannot tell a month
// from ten years and takes the account index for both; the choice is made
// here by counting index entries, which costs far less than the table reads
// it saves. The results do not depend on the choice.
std::string trades_source(SQLite::Database& db, const TradeRange& range);

// The FROM clause for a report that reads every trade in the range once, in
// any order: the date index for a small range, otherwise the account index
// for an account that is a small part of the journal, otherwise a plain scan
// of the table, which reads rows in file order and beats an index once the
// rows it reaches are more than about a third of the file. Decided by
// counting index entries only as far as each choice needs.
std::string scan_source(SQLite::Database& db, const TradeRange& range);

// " WHERE account_id = ? AND <condition>", without the account for all
// accounts, and the filter's conditions; bind_range binds its parameters from index 1 and returns the next
// free index.
std::string range_where(const TradeRange& range);
int bind_range(SQLite::Statement& stmt, const TradeRange& range);

// The scope and range a report was asked for: every account when
// "all_accounts" is exactly "1", else the active account; dates from "from"
// to "to" inclusive, compared as text, 2000-01-01 and 2099-12-31 when absent
// and used as sent (even empty) when present; and the trade filter, whose
// unusable parameters are refused.
TradeRange requested_range(SQLite::Database& db, const Input& in);

// The filter of the request, for routes that build their own range.
TradeFilter requested_filter(SQLite::Database& db, const Input& in);

// Curve order: untimed trades of a day come after its timed ones, and
// trades at the same minute in the order they were made.
inline constexpr std::string_view CURVE_ORDER = " ORDER BY date, COALESCE(NULLIF(time, ''), '99:99'), created_at";

}  // namespace kovra
