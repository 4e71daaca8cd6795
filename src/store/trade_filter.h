// The one trade filter every view takes: which trades of the journal a
// listing, a report, a curve, the calendar or the score is made of. It is
// read from the request's query parameters once and becomes a piece of SQL
// (conditions and the values they bind), so each route keeps its own query
// and only narrows it.
//
// Parameters, each a comma-separated list whose empty pieces are dropped (a
// list of nothing filters nothing):
//   instrument  roots, any of ("MNQ" finds MNQ, mnq, MNQZ4 and MNQ 12-24)
//   direction   long, short
//   model       continuation, reversal (one value)
//   tags        all of them; tag_any any of them; tag_not none of them
//               (whole tags, trimmed, compared in lower case)
//   outcome     win, loss, breakeven, none (the outcome as recorded)
//   weekday     1..7, Monday 1
//   hour        00..23; a trade without a readable time matches no hour
//   playbook    playbook identifiers, any of (the trade's review names it)
//   mistake     mistake identifiers, any of (the trade's review marks it)
//   accounts    account identifiers, in place of the active account or all
//   from, to    date bounds, inclusive, compared as text; only where the
//               route has no range of its own
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

struct TradeFilter {
  std::vector<std::string> instruments;  // upper-cased roots
  std::vector<std::string> directions;
  std::optional<std::string> model;
  std::vector<std::string> tags_all, tags_any, tags_not;  // lower-cased
  std::vector<std::string> outcomes;                      // "" stands for none
  std::vector<int> weekdays;                              // 1..7
  std::vector<int> hours;                                 // 0..23
  std::vector<std::string> playbooks, mistakes;           // normalized, existing
  std::optional<std::vector<std::string>> accounts;       // normalized, existing
  std::optional<std::string> from, to;

  // Whether any condition on the trades themselves is set (accounts and
  // dates aside).
  bool narrows() const;

  // " AND ..." for every condition set, or "" when none is; with_dates adds
  // from/to. The scope (accounts) is not part of it: see accounts_condition.
  std::string conditions(bool with_dates) const;
  // Binds the values of conditions(with_dates) from `index` on and returns
  // the next free index.
  int bind(SQLite::Statement& stmt, int index, bool with_dates) const;

  // "account_id IN (?, ...)" for the accounts list; bind_accounts binds it.
  std::string accounts_condition() const;
  int bind_accounts(SQLite::Statement& stmt, int index) const;
};

// How a route reads "model": the listing ignores a value it cannot use, as
// it always has; every other route refuses it.
enum class ModelRule { ignore_unusable, refuse_unusable };

using QueryLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the filter from the query. "accounts" must name existing accounts
// (looked up on db). The first unusable parameter, in the order of the list
// above, is refused: throws Refusal{400, "Invalid <parameter>"}.
TradeFilter read_trade_filter(SQLite::Database& db, const QueryLookup& query, ModelRule model_rule);

// Whether a query parameter is one of the filter's.
bool is_filter_parameter(std::string_view name);

// Registers the SQL functions the filter's conditions call on a connection
// (get_db does this for every connection).
void register_trade_filter_functions(SQLite::Database& db);

// Whether a stored instrument text belongs to a root: equal to it in any
// letter case, or the root followed by a contract month ("MNQZ4", "MNQZ24")
// or by a space and anything ("MNQ 12-24").
bool instrument_has_root(std::string_view instrument, std::string_view upper_root);

}  // namespace kovra
