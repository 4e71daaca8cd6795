// The ways the reports break trades down (by instrument, weekday, hour, tag,
// model, direction, month, R-multiple and contracts, by the review:
// playbook, grade, mistake and one playbook's criteria, and by how much of
// its best an imported trade's exit kept): where one trade falls.
// The breakdown report groups by these keys and the trade listing filters by
// them, so the trades listed behind a report row are exactly the row's trades.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_text.h"

namespace kovra {

struct TradeGroup {
  std::string_view name;    // the "group" parameter
  std::string_view column;  // the `trades` column the key is read from
  // Trades without a key (no usable time, no risk, no tag) are left out
  // instead of forming a row of their own.
  bool drop_unkeyed;
};

// The grouping of that name, or nullptr.
const TradeGroup* find_trade_group(std::string_view name);
// The names, in the order the page offers them.
const std::vector<std::string_view>& trade_group_names();
// Whether one trade can be in several rows: its tags, its mistakes, the
// criteria of its playbook.
bool has_many_keys(const TradeGroup& group);

// The hour of "HH:MM" (00 to 23) or of "H:MM" (a time typed without its
// leading zero); any other time text has none.
std::optional<int> hour_of_time(std::string_view time);

// A row key: how it sorts among the rows, and how it is shown. Rows sort as
// the database sorts values (null, then numbers, then texts by their bytes);
// weekdays and R buckets sort by their place (Monday first, lowest R first).
struct GroupKey {
  // In the order the rows sort.
  enum class Kind { none, number, text };
  Kind kind = Kind::none;  // none: a null key; number: a number or a place
  double number = 0;
  std::string text;                     // Kind::text: what sorts (for a tag, its lower case)
  const char* label = nullptr;          // a place's name ("Monday", "0R to +0.5R")
  bool integer = false;                 // Kind::number without label: stored as an integer
  std::optional<std::string> spelling;  // a tag as the trade spells it

  bool operator<(const GroupKey& o) const {
    if (kind != o.kind) return kind < o.kind;
    if (number != o.number) return number < o.number;
    return text < o.text;
  }
  // The "key" of the row.
  Json shown() const;
};

// Keys of trades in one grouping, read from the trade's `column` value (and
// its pnl and risk for R). Dates are read by the database's own strftime,
// once per distinct date text, so a weekday or month is what the statistics'
// week and month labels make of the same date; hence the connection.
class GroupKeys {
 public:
  // `playbook`: the playbook whose criteria the "criteria" grouping takes.
  GroupKeys(SQLite::Database& db, const TradeGroup& group, std::string_view playbook = {});
  // False for "criteria" without an existing playbook.
  bool ready() const { return ready_; }

  // The trade's key; Kind::none when it has none. Not for "tag".
  GroupKey key_of(const SQLite::Column& value, double pnl, double risk);
  // "tag": one key per tag of the trade (split at commas, trimmed, empty
  // pieces dropped, compared in lower case; the text sorts, the first
  // spelling is shown).
  // The review groupings read the trade's id: for "mistake" and "criteria"
  // its rows are given here too.
  const std::vector<GroupKey>& tags_of(const SQLite::Column& value);
  // What a review row shows beside its key: "label" (a playbook's or a
  // mistake's name, a criteria row's caption), "archived" for playbooks,
  // and for mistakes the row's net P&L as "cost".
  void describe(Json& row) const;

  // Whether the trade's key is the key of a row as the page sends it back:
  // its text ("" for a row without a key), or for contracts the number.
  bool matches(const SQLite::Column& value, double pnl, double risk, const std::string& key);

 private:
  const std::pair<std::optional<int>, std::optional<std::string>>& date_parts(const std::string& date);

  void load_review_keys(SQLite::Database& db, std::string_view playbook);
  const std::vector<GroupKey>& review_keys_of(const SQLite::Column& value) const;

  SQLite::Database& db_;
  const TradeGroup& group_;
  bool ready_ = true;
  std::unordered_map<std::string, std::vector<GroupKey>> review_keys_;  // by trade id
  std::unordered_map<std::string, Json> review_extras_;                 // by key text
  SQLite::Statement date_stmt_;
  std::optional<SQLite::Statement> excursion_stmt_;  // exit_efficiency
  std::unordered_map<std::string, std::pair<std::optional<int>, std::optional<std::string>>> dates_;
  std::unordered_map<std::string, std::vector<GroupKey>> tags_;
};

}  // namespace kovra
