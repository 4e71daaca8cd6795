/*
 * Turns a trade's stored column value into the key of the breakdown row it belongs to, and tests
 * whether a trade falls under a key sent back by the page. GroupKeys is built for one entry of the
 * static grouping table; the review groupings load every review's keys in the constructor, while
 * dates, tags and excursions are looked up as trades arrive. Single-key groupings go through
 * key_of, the many-key ones through tags_of, and matches builds on the same keys, so grouping and
 * filtering agree. Bucketed values carry a place for sorting and a label for showing. The
 * connection and the table entry are held by reference and must outlive the object.
 */
#include "store/trade_groups.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <set>

#include "common/values.h"
#include "store/reviews.h"

namespace kovra {
namespace {

// The order here is the order trade_group_names returns. Groupings on "id" need the trade's
// identifier because their keys come from other tables, not from the trade's own columns.
constexpr std::array<TradeGroup, 14> GROUPS = {{
    {"instrument", "instrument", false},
    {"weekday", "date", false},
    {"hour", "time", true},
    {"tag", "tags", true},
    {"model", "model_type", false},
    {"direction", "direction", false},
    {"month", "date", false},
    {"r_multiple", "risk_amount", true},
    {"contracts", "contracts", false},
    {"playbook", "id", false},
    {"grade", "id", false},
    {"mistake", "id", true},
    {"criteria", "id", true},
    {"exit_efficiency", "id", true},
}};

// "exit_efficiency" reads the trade's id too but is not listed: its key is computed from
// trade_excursions, not loaded by load_review_keys.
bool is_review_group(std::string_view name) {
  return name == "playbook" || name == "grade" || name == "mistake" || name == "criteria";
}

// Monday first; strftime('%w') counts from Sunday = 0.
constexpr std::array<const char*, 7> WEEKDAYS = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                 "Friday", "Saturday", "Sunday"};

// R-multiple buckets in half-R steps. A bucket holds its lower bound, except
// that -3R itself belongs to "≤ −3R" and +3R to "≥ +3R"; so a breakeven (0R)
// is in "0R to +0.5R".
struct Bucket {
  double upper;  // R below this (at or below, for the first bucket)
  const char* label;
};
// Upper bounds must stay ascending, since r_bucket takes the first one that lies above the value,
// and the index of an entry is its sort place.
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

// The index only orders the rows; the label is what shown returns and what matches compares. It is
// kept as a pointer, so it must point to text of static lifetime, as the tables' literals do.
GroupKey place(size_t index, const char* label) {
  GroupKey k;
  k.kind = GroupKey::Kind::number;
  k.number = static_cast<double>(index);
  k.label = label;
  return k;
}

GroupKey text_key(std::string text) {
  GroupKey k;
  k.kind = GroupKey::Kind::text;
  k.text = std::move(text);
  return k;
}

// For example, pnl 150 on risk 100 gives 1.5, which is not below 1.5 but is below 2.0, so the
// trade lands at place 10, "+1.5R to +2R". A loss of 300 on the same risk gives exactly -3 and
// takes the first bucket.
GroupKey r_bucket(double pnl, double risk) {
  // Written as a negation so that a NaN risk is turned away along with zero and negative ones; the
  // trade then has no key.
  if (!(risk > 0)) return {};
  // The quotient the statistics' R averages take: pnl * 1.0 / risk_amount.
  double r = pnl / risk;
  if (r <= R_BUCKETS[0].upper) return place(0, R_BUCKETS[0].label);
  for (size_t i = 1; i < R_BUCKETS.size(); ++i)
    if (r < R_BUCKETS[i].upper) return place(i, R_BUCKETS[i].label);
  // The top bucket has no entry in the table, so its place is the table's size, 13, one past the
  // last bounded bucket.
  return place(R_BUCKETS.size(), R_TOP_LABEL);
}

// How much of the best the trade reached (its MFE) the exit kept: gross
// P&L over MFE, in quarters. A trade never in profit (MFE 0) kept all of
// nothing when it closed flat, and less than nothing when it lost.
constexpr std::array<Bucket, 5> EFFICIENCY_BUCKETS = {{
    {0.0, "below 0%"},
    {0.25, "0% to 25%"},
    {0.5, "25% to 50%"},
    {0.75, "50% to 75%"},
    {1.0, "75% to 100%"},
}};
constexpr const char* EFFICIENCY_TOP_LABEL = "100% or more";

// Gross 50 against an MFE of 200 keeps 0.25, which is not below 0.25, so it goes to "25% to 50%".
// With no MFE the division is avoided: -1 stands for a loss and falls in "below 0%", 1 for
// anything else and falls in the top bucket.
GroupKey efficiency_bucket(double gross, double mfe) {
  double kept = mfe > 0 ? gross / mfe : (gross < 0 ? -1.0 : 1.0);
  for (size_t i = 0; i < EFFICIENCY_BUCKETS.size(); ++i)
    if (kept < EFFICIENCY_BUCKETS[i].upper) return place(i, EFFICIENCY_BUCKETS[i].label);
  return place(EFFICIENCY_BUCKETS.size(), EFFICIENCY_TOP_LABEL);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

GroupKey hour_of(const SQLite::Column& value) {
  if (value.getType() != SQLITE_TEXT) return {};
  auto hour = hour_of_time(std::string_view(value.getText(), static_cast<size_t>(value.getBytes())));
  if (!hour) return {};
  // Always two digits, so "9:30" and "09:30" share the key "09" and the hours sort correctly as
  // text.
  return text_key(std::string{static_cast<char>('0' + *hour / 10), static_cast<char>('0' + *hour % 10)});
}

// A value as stored: null, a number, or a text (a blob counts as text).
GroupKey stored(const SQLite::Column& value) {
  switch (value.getType()) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER: {
      GroupKey k;
      k.kind = GroupKey::Kind::number;
      k.number = static_cast<double>(value.getInt64());
      // Only affects how the number is shown. Sorting and matching ignore it, so a stored 2 and a
      // stored 2.0 are the same key.
      k.integer = true;
      return k;
    }
    case SQLITE_FLOAT: {
      GroupKey k;
      k.kind = GroupKey::Kind::number;
      k.number = value.getDouble();
      return k;
    }
    default:
      return text_key(value.getString());
  }
}

}  // namespace

// Only the hour and its colon are checked, not the minutes. "2:15" fails the first test because
// its second character is no digit, and gives 2 by the second; "24:10" fails both and has no hour.
std::optional<int> hour_of_time(std::string_view t) {
  if (t.size() >= 3 && digit(t[0]) && digit(t[1]) && t[2] == ':' && (t[0] < '2' || (t[0] == '2' && t[1] <= '3')))
    return (t[0] - '0') * 10 + (t[1] - '0');
  if (t.size() >= 2 && digit(t[0]) && t[1] == ':') return t[0] - '0';
  return std::nullopt;
}

// The label is tested before the number because a bucket's number is merely its place: Monday must
// show as "Monday", not 0.
Json GroupKey::shown() const {
  if (kind == Kind::none) return nullptr;
  if (label) return label;
  if (kind == Kind::number) return integer ? Json(static_cast<std::int64_t>(number)) : Json(number);
  return spelling ? *spelling : text;
}

const TradeGroup* find_trade_group(std::string_view name) {
  for (const auto& g : GROUPS)
    if (g.name == name) return &g;
  return nullptr;
}

const std::vector<std::string_view>& trade_group_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    v.reserve(GROUPS.size());
    for (const auto& g : GROUPS) v.push_back(g.name);
    return v;
  }();
  return names;
}

bool has_many_keys(const TradeGroup& group) {
  return group.name == "tag" || group.name == "mistake" || group.name == "criteria";
}

// The date statement is prepared for every grouping, but reviews are read only when the grouping
// needs them. They are not read again, so reviews changed later are not seen by this object.
GroupKeys::GroupKeys(SQLite::Database& db, const TradeGroup& group, std::string_view playbook)
    : db_(db), group_(group), date_stmt_(db, "SELECT strftime('%w', ?1), strftime('%Y-%m', ?1)") {
  if (is_review_group(group.name)) load_review_keys(db, playbook);
}

// Every reviewed trade's keys in the grouping, read once. A key's text is
// what the listing is sent back (an id, a grade, "all", "missing:2",
// "met:<criterion id>", "unmet:<criterion id>"); its number is its place
// among the rows, so rows come in the playbooks', the mistakes' or the
// criteria's own order.
void GroupKeys::load_review_keys(SQLite::Database& db, std::string_view playbook) {
  const std::string_view name = group_.name;
  // A text key that also carries a number: operator< compares the number before the text, so these
  // rows sort by place and the text only breaks ties.
  auto keyed = [](std::string text, double place) {
    GroupKey k = text_key(std::move(text));
    k.number = place;
    return k;
  };
  if (name == "playbook") {
    SQLite::Statement q(db, "SELECT id, name, archived FROM playbooks ORDER BY sort_order, created_at");
    std::unordered_map<std::string, double> place;
    while (q.executeStep()) {
      std::string id = q.getColumn(0).getString();
      // The size is taken before the insertion, so the first playbook gets place 0, the next 1,
      // and so on in the query's order.
      place.emplace(id, static_cast<double>(place.size()));
      review_extras_[id] = {{"archived", q.getColumn(2).getInt() != 0}, {"label", q.getColumn(1).getString()}};
    }
    for (const auto& [trade, review] : all_reviews(db))
      if (review.playbook_id) review_keys_[trade].push_back(keyed(*review.playbook_id, place[*review.playbook_id]));
  } else if (name == "grade") {
    for (const auto& [trade, review] : all_reviews(db)) {
      if (!review.grade) continue;
      // "A" gives 0, "B" gives 1, so the best letter comes first.
      double place = static_cast<double>(*review.grade->c_str() - 'A');
      review_keys_[trade].push_back(keyed(*review.grade, place));
    }
  } else if (name == "mistake") {
    SQLite::Statement q(db, "SELECT id, label FROM mistakes ORDER BY sort_order, id");
    std::unordered_map<std::string, double> place;
    while (q.executeStep()) {
      std::string id = q.getColumn(0).getString();
      place.emplace(id, static_cast<double>(place.size()));
      review_extras_[id] = {{"label", q.getColumn(1).getString()}};
    }
    for (const auto& [trade, review] : all_reviews(db))
      for (const auto& id : review.mistakes) review_keys_[trade].push_back(keyed(id, place[id]));
  } else {
    // The trades reviewed on the playbook: "all" when every criterion is
    // met, else "missing:N" for the number not met; and for each criterion
    // whether the trade met it.
    auto id = normalize_uuid(playbook);
    auto criteria = id ? playbook_criteria(db, *id) : std::nullopt;
    // Reached when the playbook text is no identifier or names no playbook with criteria to read;
    // callers learn of it through ready().
    if (!criteria) {
      ready_ = false;
      return;
    }
    const double n = static_cast<double>(criteria->size());
    std::unordered_map<std::string, std::string> texts;
    SQLite::Statement q(db, "SELECT id, text FROM playbook_criteria WHERE playbook_id = ?");
    q.bind(1, *id);
    while (q.executeStep()) texts[q.getColumn(0).getString()] = q.getColumn(1).getString();
    review_extras_["all"] = {{"label", "All criteria met"}};
    for (size_t missing = 1; missing <= criteria->size(); ++missing)
      review_extras_["missing:" + std::to_string(missing)] = {
          {"label", std::to_string(missing) + (missing == 1 ? " criterion missing" : " criteria missing")}};
    for (const auto& c : *criteria) {
      review_extras_["met:" + c] = {{"criterion_id", c}, {"label", texts[c] + ": met"}, {"met", true}};
      review_extras_["unmet:" + c] = {{"criterion_id", c}, {"label", texts[c] + ": not met"}, {"met", false}};
    }
    for (const auto& [trade, review] : all_reviews(db)) {
      // A review without a playbook compares unequal as well, so its trade gets no key here.
      if (review.playbook_id != *id) continue;
      std::vector<GroupKey>& keys = review_keys_[trade];
      // Counts on a review's met criteria being distinct and all belonging to this playbook.
      const size_t missing = criteria->size() - review.criteria.size();
      keys.push_back(missing == 0 ? keyed("all", 0) : keyed("missing:" + std::to_string(missing), double(missing)));
      for (size_t i = 0; i < criteria->size(); ++i) {
        const std::string& c = (*criteria)[i];
        bool met = std::find(review.criteria.begin(), review.criteria.end(), c) != review.criteria.end();
        // Places after "all" (0) and "missing:1" to "missing:n": with three criteria the first
        // one's met and unmet rows are 4 and 5, the second's 6 and 7, so each pair stays together
        // with met first.
        keys.push_back(keyed((met ? "met:" : "unmet:") + c, n + 1 + 2.0 * static_cast<double>(i) + (met ? 0 : 1)));
      }
    }
  }
}

const std::vector<GroupKey>& GroupKeys::review_keys_of(const SQLite::Column& value) const {
  static const std::vector<GroupKey> none;
  if (value.getType() != SQLITE_TEXT) return none;
  auto found = review_keys_.find(value.getString());
  return found == review_keys_.end() ? none : found->second;
}

// The row must already hold its "key", and for mistakes its "net_pnl". A null key gets no extras,
// and grades have none to add.
void GroupKeys::describe(Json& row) const {
  if (!is_review_group(group_.name)) return;
  const Json& key = row["key"];
  if (key.is_string())
    if (auto found = review_extras_.find(key.get<std::string>()); found != review_extras_.end())
      for (const auto& [name, value] : found->second.items()) row[name] = value;
  if (group_.name == "mistake") row["cost"] = row["net_pnl"];
}

// The reference stays valid as more dates are cached, because an unordered_map does not move its
// elements when it grows.
const std::pair<std::optional<int>, std::optional<std::string>>& GroupKeys::date_parts(const std::string& date) {
  auto found = dates_.find(date);
  if (found != dates_.end()) return found->second;
  date_stmt_.reset();
  date_stmt_.bind(1, date);
  date_stmt_.executeStep();
  std::pair<std::optional<int>, std::optional<std::string>> parts;
  // Shifts Sunday = 0 to Monday = 0: Monday 1 becomes 0, Sunday 0 becomes 6. strftime yields NULL
  // for text it cannot read as a date, which leaves both parts empty.
  if (!date_stmt_.getColumn(0).isNull()) parts.first = (date_stmt_.getColumn(0).getInt() + 6) % 7;
  if (!date_stmt_.getColumn(1).isNull()) parts.second = date_stmt_.getColumn(1).getString();
  return dates_.emplace(date, std::move(parts)).first->second;
}

GroupKey GroupKeys::key_of(const SQLite::Column& value, double pnl, double risk) {
  const std::string_view name = group_.name;
  if (is_review_group(name)) {
    const auto& keys = review_keys_of(value);
    return keys.empty() ? GroupKey{} : keys.front();
  }
  if (name == "r_multiple") return r_bucket(pnl, risk);
  if (name == "exit_efficiency") {
    // Prepared on first use, as only this grouping needs it, then reset and bound again for each
    // trade.
    if (!excursion_stmt_) {
      excursion_stmt_.emplace(db_,
                              "SELECT i.gross_pnl, x.mfe FROM trade_excursions x JOIN imported_trades i ON "
                              "i.trade_id = x.trade_id WHERE x.trade_id = ?");
    }
    excursion_stmt_->reset();
    excursion_stmt_->bind(1, value.getString());
    // The join finds a row only for an imported trade with a recorded excursion; others have no
    // key.
    if (!excursion_stmt_->executeStep()) return {};
    return efficiency_bucket(excursion_stmt_->getColumn(0).getDouble(), excursion_stmt_->getColumn(1).getDouble());
  }
  if (name == "hour") return hour_of(value);
  if (name == "weekday" || name == "month") {
    if (value.isNull()) return {};
    const auto& [weekday, month] = date_parts(value.getString());
    if (name == "weekday") return weekday ? place(static_cast<size_t>(*weekday), WEEKDAYS[*weekday]) : GroupKey{};
    return month ? text_key(*month) : GroupKey{};
  }
  return stored(value);
}

// Parsed once per distinct tags text and cached under that text. "Late, late" gives one key,
// "late", shown as "Late".
const std::vector<GroupKey>& GroupKeys::tags_of(const SQLite::Column& value) {
  if (is_review_group(group_.name)) return review_keys_of(value);
  std::string text = value.getType() == SQLITE_NULL ? std::string() : value.getString();
  auto found = tags_.find(text);
  if (found != tags_.end()) return found->second;
  std::vector<GroupKey> keys;
  std::set<std::string> seen;
  for (auto& tag : split_tags(text)) {
    std::string lowered = unicode_lower(tag);
    if (!seen.insert(lowered).second) continue;
    GroupKey k = text_key(std::move(lowered));
    k.spelling = std::move(tag);
    keys.push_back(std::move(k));
  }
  return tags_.emplace(std::move(text), std::move(keys)).first->second;
}

bool GroupKeys::matches(const SQLite::Column& value, double pnl, double risk, const std::string& key) {
  if (is_review_group(group_.name)) {
    const auto& keys = review_keys_of(value);
    // A trade without a playbook or grade belongs to the unkeyed row, sent back as "". Unkeyed
    // trades form no row for mistakes and criteria, so there nothing matches.
    if (keys.empty()) return key.empty() && !has_many_keys(group_);
    return std::any_of(keys.begin(), keys.end(), [&](const GroupKey& k) { return k.text == key; });
  }
  GroupKey k = key_of(value, pnl, risk);
  if (k.kind == GroupKey::Kind::none) return key.empty();
  if (k.label) return key == k.label;
  if (k.kind == GroupKey::Kind::text) return key == k.text;
  // A number (contracts): "2" finds 2 and 2.0.
  auto wanted = parse_decimal(key, false);
  return wanted && *wanted == k.number;
}

}  // namespace kovra
