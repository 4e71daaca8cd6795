// Account rules and trading days as rows: the one reading of their values,
// shared by the desk routes and the import, so that a document can bring in
// nothing that the routes would refuse.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace kovra {

// The prop-firm rules of one account (table `account_rules`). An amount of 0
// switches its rule off; the daily loss limit is the account's own column.
struct AccountRules {
  std::string kind = "evaluation";           // "personal", "evaluation", "funded"
  double profit_target = 0.0;                // the balance to reach is start + target
  double max_drawdown = 0.0;                 // distance of the floor below the peak
  std::string drawdown_mode = "end_of_day";  // "static", "end_of_day", "trade_close"
  double drawdown_lock = 0.0;                // the floor stops trailing at this balance
  double consistency_pct = 0.0;              // best day at most this % of the total profit
  std::int64_t min_trading_days = 0;
  double min_day_result = 0.0;  // a day counts from this result on; 0: every traded day
};

// Reads the rule keys present in `body` over the values already in *rules.
// Nothing when every value is good; otherwise the refusal, which names the
// field ("Invalid drawdown_mode", "max_drawdown out of range"), and *rules
// may be half changed.
std::optional<std::string> read_rules(const Json& body, AccountRules* rules);

std::optional<AccountRules> load_rules(SQLite::Database& db, const std::string& account_id);
// Inserts or replaces the account's row; an empty updated_at takes the
// database's current time.
void save_rules(SQLite::Database& db, const std::string& account_id, const AccountRules& rules,
                const std::string& updated_at = "");

// The rules row as the routes answer it and the export writes it, keys in
// column order.
inline constexpr const char* RULES_COLUMNS =
    "account_id, kind, profit_target, max_drawdown, drawdown_mode, drawdown_lock, consistency_pct, "
    "min_trading_days, min_day_result, updated_at";

// One trading-day entry (table `trading_days`), keyed by account and date.
struct TradingDay {
  std::string plan;
  std::string review;
  std::optional<std::int64_t> mood;        // 1 to 5
  std::optional<std::int64_t> discipline;  // 1 to 5
  std::string tags;                        // comma-separated, as trades keep them
};

// Reads the entry keys present in `body` over *day; the refusal names the
// field ("Invalid mood").
std::optional<std::string> read_day(const Json& body, TradingDay* day);
// The refusal of a plan, review or tags in `body` longer than a user may
// type. Kept apart from read_day: a journal written before the bounds still
// restores whole.
std::optional<std::string> day_text_too_long(const Json& body);
bool day_is_empty(const TradingDay& day);

std::optional<TradingDay> load_day(SQLite::Database& db, const std::string& account_id, const std::string& date);
// Inserts the entry or replaces its fields. The route leaves both times
// empty (the database's current time; created_at kept on a replace); the
// import passes the document's.
void save_day(SQLite::Database& db, const std::string& account_id, const std::string& date, const TradingDay& day,
              const std::string& created_at = "", const std::string& updated_at = "");

inline constexpr const char* DAY_COLUMNS =
    "account_id, date, plan, review, mood, discipline, tags, created_at, updated_at";

// A real calendar date written YYYY-MM-DD.
bool is_calendar_date(std::string_view text);

}  // namespace kovra
