#include "store/trade_groups.h"

#include <sqlite3.h>

#include <array>
#include <set>

#include "common/json_text.h"
#include "common/values.h"

namespace kovra {
namespace {

// Monday first; strftime('%w') counts from Sunday = 0.
std::string weekday_key() {
  constexpr std::array<const char*, 7> NAMES = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
  std::string sql = "CASE strftime('%w', date)";
  for (size_t i = 0; i < NAMES.size(); ++i)
    sql += " WHEN '" + std::to_string(i) + "' THEN '" + NAMES[i] + "'";
  return sql + " END";
}

// The hour of "HH:MM" or of "H:MM" (a time typed without its leading zero),
// two digits; any other time text, empty and NULL included, has none.
constexpr const char* HOUR_KEY =
    "CASE WHEN time GLOB '[01][0-9]:*' OR time GLOB '2[0-3]:*' THEN substr(time, 1, 2) "
    "WHEN time GLOB '[0-9]:*' THEN '0' || substr(time, 1, 1) END";

// R-multiple buckets in half-R steps. A bucket holds its lower bound, except
// that -3R itself belongs to "≤ −3R" and +3R to "≥ +3R"; so a breakeven
// (0R) is in "0R to +0.5R". The R is the report's own pnl / risk_amount,
// taken only where the risk is above 0.
struct Bucket {
  double upper;  // R below this (at or below, for the first bucket)
  const char* label;
};
constexpr std::array<Bucket, 13> R_BUCKETS = {{
    {-3.0, "\u2264 \u22123R"},
    {-2.5, "\u22123R to \u22122.5R"},
    {-2.0, "\u22122.5R to \u22122R"},
    {-1.5, "\u22122R to \u22121.5R"},
    {-1.0, "\u22121.5R to \u22121R"},
    {-0.5, "\u22121R to \u22120.5R"},
    {0.0, "\u22120.5R to 0R"},
    {0.5, "0R to +0.5R"},
    {1.0, "+0.5R to +1R"},
    {1.5, "+1R to +1.5R"},
    {2.0, "+1.5R to +2R"},
    {2.5, "+2R to +2.5R"},
    {3.0, "+2.5R to +3R"},
}};
constexpr const char* R_TOP_LABEL = "\u2265 +3R";
constexpr const char* R_VALUE = "(pnl * 1.0 / risk_amount)";

// One CASE over the buckets, giving each bucket's label, or its place in
// the bucket order when `labels` is false.
std::string r_bucket_case(bool labels) {
  std::string sql = "CASE WHEN NOT (risk_amount > 0) OR risk_amount IS NULL THEN NULL";
  for (size_t i = 0; i < R_BUCKETS.size(); ++i) {
    sql += std::string(" WHEN ") + R_VALUE + (i == 0 ? " <= " : " < ") + format_double(R_BUCKETS[i].upper);
    sql += labels ? std::string(" THEN '") + R_BUCKETS[i].label + "'" : " THEN " + std::to_string(i);
  }
  sql += labels ? std::string(" ELSE '") + R_TOP_LABEL + "' END" : " ELSE " + std::to_string(R_BUCKETS.size()) + " END";
  return sql;
}

// A group keyed by one expression, its rows ordered by the key itself.
TradeGroup by_expression(std::string_view name, const std::string& key, bool drop_unkeyed = false) {
  return {name, key, key, "", key, key, drop_unkeyed};
}

std::vector<TradeGroup> make_groups() {
  std::vector<TradeGroup> groups;
  groups.push_back(by_expression("instrument", "instrument"));
  TradeGroup weekday = by_expression("weekday", weekday_key());
  weekday.order_by = "MIN((CAST(strftime('%w', date) AS INTEGER) + 6) % 7)";
  groups.push_back(weekday);
  groups.push_back(by_expression("hour", HOUR_KEY, true));
  // One joined row per tag of a trade; rows are the tags in lower case,
  // shown in their first spelling by code point ("ORB" before "orb").
  groups.push_back({"tag", "tag.value", "MIN(tag.value)", ", json_each(kovra_tags(trades.tags)) AS tag",
                    "kovra_lower(tag.value)", "kovra_lower(tag.value)", true});
  groups.push_back(by_expression("model", "model_type"));
  groups.push_back(by_expression("direction", "direction"));
  groups.push_back(by_expression("month", "strftime('%Y-%m', date)"));
  TradeGroup r = by_expression("r_multiple", r_bucket_case(true), true);
  r.order_by = "MIN(" + r_bucket_case(false) + ")";
  groups.push_back(r);
  groups.push_back(by_expression("contracts", "contracts"));
  return groups;
}

const std::vector<TradeGroup>& groups() {
  static const std::vector<TradeGroup> all = make_groups();
  return all;
}

void sql_kovra_tags(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* text = sqlite3_value_text(argv[0]);
  Json tags = Json::array();
  if (text) {
    std::set<std::string> seen;
    for (auto& tag : split_tags(reinterpret_cast<const char*>(text)))
      if (seen.insert(unicode_lower(tag)).second) tags.push_back(std::move(tag));
  }
  std::string out = tags.dump(-1, ' ', false, Json::error_handler_t::replace);
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void sql_kovra_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* text = sqlite3_value_text(argv[0]);
  if (!text) return sqlite3_result_null(ctx);
  std::string out = unicode_lower(reinterpret_cast<const char*>(text));
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

const TradeGroup* find_trade_group(std::string_view name) {
  for (const auto& g : groups())
    if (g.name == name) return &g;
  return nullptr;
}

const std::vector<std::string_view>& trade_group_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& g : groups()) v.push_back(g.name);
    return v;
  }();
  return names;
}

void register_tag_functions(SQLite::Database& db) {
  constexpr int FLAGS = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  db.createFunction("kovra_tags", 1, FLAGS, nullptr, sql_kovra_tags, nullptr, nullptr, nullptr);
  db.createFunction("kovra_lower", 1, FLAGS, nullptr, sql_kovra_lower, nullptr, nullptr, nullptr);
}

std::string group_key_condition(const TradeGroup& group) {
  // Contracts compare as numbers ("2" finds 2 and 2.0); the column's
  // integer affinity converts the text parameter.
  if (group.name == "contracts") return "contracts IS ?";
  return "COALESCE(" + group.key + ", '') = ?";
}

void bind_group_key(SQLite::Statement& stmt, int index, const TradeGroup& group, const std::string& key) {
  if (group.name == "contracts" && key.empty())
    stmt.bind(index);
  else
    stmt.bind(index, key);
}

}  // namespace kovra
