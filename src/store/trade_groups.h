// The ways the reports break trades down (by instrument, weekday, hour, tag,
// model, direction, month, R-multiple and contracts), as SQL over `trades`.
// The breakdown report groups by these keys and the trade listing filters by
// them, so the trades listed behind a report row are exactly the row's trades.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <string_view>
#include <vector>

namespace kovra {

struct TradeGroup {
  std::string_view name;  // the "group" parameter
  // Row key over one trade; NULL when the trade has none (an unreadable
  // date, no usable time, no risk). For "tag" it is the joined tag's text.
  std::string key;
  // The key as a column of a GROUP BY query.
  std::string select_key;
  // Added to "FROM trades": the tag grouping joins one row per tag.
  std::string join;
  // What rows are grouped by, and ordered by within a GROUP BY query.
  std::string group_by;
  std::string order_by;
  // Trades without a key are left out instead of forming a row of their own.
  bool drop_unkeyed = false;
};

// The grouping of that name, or nullptr.
const TradeGroup* find_trade_group(std::string_view name);

// The names, in the order the page offers them.
const std::vector<std::string_view>& trade_group_names();

// SQL functions the tag grouping needs, on this connection:
// kovra_tags(text) is a JSON array of the trade's tags (split at commas,
// trimmed, empty pieces dropped, one entry per tag compared in lower case,
// first spelling kept); kovra_lower(text) is its full Unicode lower case.
void register_tag_functions(SQLite::Database& db);

// A condition with one parameter that keeps the trades whose key in `group`
// equals the parameter, bound by bind_group_key from the key's text as a
// report row shows it; the empty text stands for trades without a key. Not
// for "tag": the listing's own tag filter compares tags that way already.
std::string group_key_condition(const TradeGroup& group);
void bind_group_key(SQLite::Statement& stmt, int index, const TradeGroup& group, const std::string& key);

}  // namespace kovra
