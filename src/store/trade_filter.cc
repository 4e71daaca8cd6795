/*
 * Turns the query parameters of a request into a checked trade filter, and that filter into SQL
 * text with bound values. read_trade_filter parses and validates the parameters; conditions() then
 * writes one placeholder per value and bind() fills them, so both must walk the fields in the same
 * order and be given the same with_dates. Tests on tags, instrument roots and hours run as C++
 * functions that SQLite calls back, which works only on a connection that went through
 * register_trade_filter_functions. The account list has its own condition and binder, apart from
 * the rest.
 */
#include "store/trade_filter.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "common/refusal.h"
#include "common/values.h"
#include "store/trade_groups.h"
#include "store/trade_words.h"

namespace kovra {
namespace {

// Comparing directly keeps the test independent of the locale and defined for the negative char
// values that UTF-8 bytes can have, unlike std::isspace.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text, so it must not outlive it.
std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The non-empty pieces of a comma-separated list, trimmed of ASCII blanks.
std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma, find gives npos and min turns it into the end of the text; start
    // then becomes size + 1, which ends the loop. "NQ, ,ES" yields "NQ" and "ES".
    size_t comma = std::min(text.find(',', start), text.size());
    std::string_view piece = ascii_trim(text.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

// The set leaves the tags sorted and each once, also when two differ only in case. tags_match
// relies on that order for its binary search, so a trade's tags and the filter's tags must both be
// lowered here.
std::vector<std::string> lowered_tags(std::string_view text) {
  std::set<std::string> distinct;
  for (const auto& tag : split_tags(text)) distinct.insert(unicode_lower(tag));
  return {distinct.begin(), distinct.end()};
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// A whole number of one or two digits within [low, high].
std::optional<int> small_number(std::string_view text, int low, int high) {
  // The limit of two characters also rules out overflow below. A leading zero is accepted: "07"
  // gives 7.
  if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), digit)) return std::nullopt;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (value < low || value > high) return std::nullopt;
  return value;
}

// A root as the instrument table keys it: 1 to 12 ASCII letters or digits.
std::optional<std::string> root_of(std::string_view text) {
  // Upper-casing here is what instrument_has_root expects of its root, and the letters-and-digits
  // rule keeps commas out of the text joined() builds.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::string upper;
  for (char c : text) {
    if (!digit(c) && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return upper;
}

// For n = 3 this gives "?, ?, ?", for 0 the empty text.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

// Lists travel to the SQL functions as one bound text joined by commas;
// neither roots nor tags (split at commas) can hold one.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

std::string_view arg_text(sqlite3_value* v) {
  // The text must be fetched before its byte count, since fetching it may convert the value. SQL
  // NULL gives an empty view. The view points into memory SQLite owns, so it serves only during
  // the current function call.
  const unsigned char* text = sqlite3_value_text(v);
  return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(v)))
              : std::string_view();
}

// A list bound by joined(): "" is the empty list.
std::vector<std::string> split_joined(std::string_view text) {
  std::vector<std::string> list;
  size_t start = 0;
  // The check for empty text matters: without it "" would yield a list of one empty item, and a
  // filter with no tags to require would ask for an empty tag.
  while (!text.empty() && start <= text.size()) {
    size_t comma = std::min(text.find(',', start), text.size());
    list.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return list;
}

// The list of a constant argument, split once per statement: SQLite keeps
// it beside the argument for as long as the bound value stays the same.
// Should SQLite drop it at once (memory pressure), the caller's copy serves.
const std::vector<std::string>& cached_list(sqlite3_context* ctx, int index, sqlite3_value* v,
                                            std::vector<std::string>& copy) {
  if (auto* cached = static_cast<std::vector<std::string>*>(sqlite3_get_auxdata(ctx, index))) return *cached;
  // SQLite owns the vector from here on and frees it through the given deleter, possibly before
  // this call returns. That is why the pointer is asked for again below instead of being kept from
  // the new expression.
  sqlite3_set_auxdata(ctx, index, new std::vector<std::string>(split_joined(arg_text(v))),
                      [](void* p) { delete static_cast<std::vector<std::string>*>(p); });
  if (auto* kept = static_cast<std::vector<std::string>*>(sqlite3_get_auxdata(ctx, index))) return *kept;
  copy = split_joined(arg_text(v));
  return copy;
}

// trade_tags_match(tags, all, any, not): 1 when the trade's tags hold every
// tag of `all`, at least one of `any` (when it lists any) and none of `not`.
void tags_match(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Three separate copies, because the three references are in use at the same time and each may
  // have to fall back on its own.
  std::vector<std::string> copies[3];
  const auto& all = cached_list(ctx, 1, argv[1], copies[0]);
  const auto& any = cached_list(ctx, 2, argv[2], copies[1]);
  const auto& none = cached_list(ctx, 3, argv[3], copies[2]);
  // The trade's own tags differ from row to row, so they are split anew for each call. With own
  // tags "news" and "open", all = "news", any = "" and not = "late" give 1; any = "gap" would give
  // 0.
  std::vector<std::string> own = lowered_tags(arg_text(argv[0]));
  auto has = [&](const std::string& tag) { return std::binary_search(own.begin(), own.end(), tag); };
  bool ok = std::all_of(all.begin(), all.end(), has) && (any.empty() || std::any_of(any.begin(), any.end(), has)) &&
            std::none_of(none.begin(), none.end(), has);
  sqlite3_result_int(ctx, ok ? 1 : 0);
}

// trade_root_match(instrument, roots): 1 when the instrument belongs to one
// of the roots.
void root_match(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::vector<std::string> copy;
  const auto& roots = cached_list(ctx, 1, argv[1], copy);
  std::string_view instrument = ascii_trim(arg_text(argv[0]));
  bool ok = std::any_of(roots.begin(), roots.end(),
                        [&](const std::string& root) { return instrument_has_root(instrument, root); });
  sqlite3_result_int(ctx, ok ? 1 : 0);
}

// trade_hour(time): the hour the breakdown report files the trade under,
// NULL for a time it cannot read.
void trade_hour(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // In the hour condition a NULL makes the IN test NULL, so a trade without a readable time drops
  // out whenever hours are filtered.
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
  auto hour = hour_of_time(arg_text(argv[0]));
  if (hour)
    sqlite3_result_int(ctx, *hour);
  else
    sqlite3_result_null(ctx);
}

// The weekday of `date`, Monday 1, from the database's own strftime as the
// breakdown report reads it; NULL for a date it cannot read.
constexpr const char* WEEKDAY_SQL = "((CAST(strftime('%w', date) AS INTEGER) + 6) % 7 + 1)";

}  // namespace

// Only the instrument is upper-cased, so the root must already be. For root "NQ", the texts "NQ",
// "nq 03-25", "NQH5" and "NQZ24" match; "MNQ" fails on the prefix, and "NQX" fails because no year
// digit follows the month letter.
bool instrument_has_root(std::string_view instrument, std::string_view upper_root) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (instrument.size() < upper_root.size()) return false;
  for (size_t i = 0; i < upper_root.size(); ++i)
    if (upper(instrument[i]) != upper_root[i]) return false;
  std::string_view rest = instrument.substr(upper_root.size());
  if (rest.empty()) return true;
  if (rest[0] == ' ') return true;
  // A contract month: its letter and one or two digits of the year.
  constexpr std::string_view MONTH_CODES = "FGHJKMNQUVXZ";
  if (MONTH_CODES.find(upper(rest[0])) == std::string_view::npos) return false;
  rest.remove_prefix(1);
  return (rest.size() == 1 || rest.size() == 2) && std::all_of(rest.begin(), rest.end(), digit);
}

// The accounts and the date bounds are left out: a filter holding only those does not count as
// narrowing.
bool TradeFilter::narrows() const {
  return !instruments.empty() || !directions.empty() || model || !tags_all.empty() || !tags_any.empty() ||
         !tags_not.empty() || !outcomes.empty() || !weekdays.empty() || !hours.empty() || !playbooks.empty() ||
         !mistakes.empty();
}

// Each fragment starts with " AND ", so the text must follow an existing condition. Column names
// are unqualified and must be unambiguous in the surrounding query.
std::string TradeFilter::conditions(bool with_dates) const {
  std::string sql;
  if (!instruments.empty()) sql += " AND trade_root_match(instrument, ?)";
  if (!directions.empty()) sql += " AND direction IN (" + placeholders(directions.size()) + ")";
  if (model) sql += " AND model_type = ?";
  // One used tag list brings in all three arguments, so bind() must then bind three values, with
  // "" for the unused lists.
  if (!tags_all.empty() || !tags_any.empty() || !tags_not.empty()) sql += " AND trade_tags_match(tags, ?, ?, ?)";
  // A NULL outcome counts as the empty one, which is how the parameter value "none" finds it.
  if (!outcomes.empty()) sql += " AND COALESCE(outcome, '') IN (" + placeholders(outcomes.size()) + ")";
  // strftime numbers Sunday 0, which becomes (0 + 6) % 7 + 1 = 7; Monday's 1 becomes 1.
  if (!weekdays.empty()) sql += " AND " + std::string(WEEKDAY_SQL) + " IN (" + placeholders(weekdays.size()) + ")";
  if (!hours.empty()) sql += " AND trade_hour(time) IN (" + placeholders(hours.size()) + ")";
  if (!playbooks.empty())
    sql +=
        " AND id IN (SELECT trade_id FROM trade_reviews WHERE playbook_id IN (" + placeholders(playbooks.size()) + "))";
  if (!mistakes.empty())
    sql += " AND id IN (SELECT trade_id FROM trade_review_mistakes WHERE mistake_id IN (" +
           placeholders(mistakes.size()) + "))";
  // Both bounds are inclusive.
  if (with_dates && from) sql += " AND date >= ?";
  if (with_dates && to) sql += " AND date <= ?";
  return sql;
}

// Starts at index i and returns the next free one, so the caller can bind more after it. From i =
// 1, roots NQ and ES take one index as "NQ,ES", direction "long" takes 2, a start date 3, and 4 is
// returned.
int TradeFilter::bind(SQLite::Statement& stmt, int i, bool with_dates) const {
  if (!instruments.empty()) stmt.bind(i++, joined(instruments));
  for (const auto& d : directions) stmt.bind(i++, d);
  if (model) stmt.bind(i++, *model);
  if (!tags_all.empty() || !tags_any.empty() || !tags_not.empty()) {
    stmt.bind(i++, joined(tags_all));
    stmt.bind(i++, joined(tags_any));
    stmt.bind(i++, joined(tags_not));
  }
  for (const auto& o : outcomes) stmt.bind(i++, o);
  for (int w : weekdays) stmt.bind(i++, w);
  for (int h : hours) stmt.bind(i++, h);
  for (const auto& p : playbooks) stmt.bind(i++, p);
  for (const auto& m : mistakes) stmt.bind(i++, m);
  if (with_dates && from) stmt.bind(i++, *from);
  if (with_dates && to) stmt.bind(i++, *to);
  return i;
}

// Carries no leading AND, unlike conditions(). Without accounts it reads "account_id IN ()", which
// SQLite accepts and which matches no row.
std::string TradeFilter::accounts_condition() const {
  return "account_id IN (" + placeholders(accounts ? accounts->size() : 0) + ")";
}

int TradeFilter::bind_accounts(SQLite::Statement& stmt, int i) const {
  if (accounts)
    for (const auto& id : *accounts) stmt.bind(i++, id);
  return i;
}

// Throws a 400 Refusal naming the first parameter that fails. An absent parameter, or a list
// holding only commas and blanks, leaves its field empty and so adds no condition.
TradeFilter read_trade_filter(SQLite::Database& db, const QueryLookup& query, ModelRule model_rule) {
  TradeFilter out;
  auto refuse = [](const char* parameter) { return Refusal{400, std::string("Invalid ") + parameter}; };
  if (auto text = query("instrument")) {
    for (const auto& piece : pieces(*text)) {
      auto root = root_of(piece);
      if (!root) throw refuse("instrument");
      out.instruments.push_back(*root);
    }
  }
  if (auto text = query("direction")) {
    for (const auto& piece : pieces(*text)) {
      if (piece != "long" && piece != "short") throw refuse("direction");
      out.directions.push_back(piece);
    }
  }
  if (auto text = query("model"); text && !text->empty()) {
    // Under any rule but refuse_unusable, an unknown model is ignored and the result is not
    // filtered by model.
    if (is_model(*text))
      out.model = *text;
    else if (model_rule == ModelRule::refuse_unusable)
      throw refuse("model");
  }
  if (auto text = query("tags")) out.tags_all = lowered_tags(*text);
  if (auto text = query("tag_any")) out.tags_any = lowered_tags(*text);
  if (auto text = query("tag_not")) out.tags_not = lowered_tags(*text);
  if (auto text = query("outcome")) {
    for (const auto& piece : pieces(*text)) {
      if (piece == "none")
        out.outcomes.emplace_back();
      else if (!piece.empty() && is_outcome(piece))  // "" is spelt "none" here
        out.outcomes.push_back(piece);
      else
        throw refuse("outcome");
    }
  }
  if (auto text = query("weekday")) {
    for (const auto& piece : pieces(*text)) {
      auto day = small_number(piece, 1, 7);
      // The length check refuses "07", which small_number alone would take as 7.
      if (!day || piece.size() != 1) throw refuse("weekday");
      out.weekdays.push_back(*day);
    }
  }
  if (auto text = query("hour")) {
    for (const auto& piece : pieces(*text)) {
      auto hour = small_number(piece, 0, 23);
      if (!hour) throw refuse("hour");
      out.hours.push_back(*hour);
    }
  }
  // Identifiers of rows that must exist: lower-cased, each once.
  auto existing_ids = [&](const char* parameter, const char* sql) {
    std::vector<std::string> ids;
    auto text = query(parameter);
    if (!text) return ids;
    SQLite::Statement exists(db, sql);
    for (const auto& piece : pieces(*text)) {
      auto id = normalize_uuid(piece);
      if (!id) throw refuse(parameter);
      // A statement that has been stepped must be reset before it can be bound again for the next
      // identifier.
      exists.reset();
      exists.bind(1, *id);
      if (!exists.executeStep()) throw refuse(parameter);
      if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    }
    return ids;
  };
  out.playbooks = existing_ids("playbook", "SELECT 1 FROM playbooks WHERE id = ?");
  out.mistakes = existing_ids("mistake", "SELECT 1 FROM mistakes WHERE id = ?");
  // The field is set only when at least one identifier was given, so an empty parameter means the
  // same as an absent one.
  if (auto ids = existing_ids("accounts", "SELECT 1 FROM accounts WHERE id = ?"); !ids.empty())
    out.accounts = std::move(ids);
  if (auto text = query("from"); text && !text->empty()) out.from = *text;
  if (auto text = query("to"); text && !text->empty()) out.to = *text;
  return out;
}

// The names must stay in step with those read_trade_filter asks for; the comparison is exact,
// including case.
bool is_filter_parameter(std::string_view name) {
  constexpr std::string_view NAMES[] = {"instrument", "direction", "model",   "tags", "tag_any",
                                        "tag_not",    "outcome",   "weekday", "hour", "playbook",
                                        "mistake",    "accounts",  "from",    "to"};
  return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

// SQLite keeps functions per connection, so get_db calls this for each one it opens. The argument
// counts must match the calls conditions() writes, and they guarantee the argv entries the
// callbacks read.
void register_trade_filter_functions(SQLite::Database& db) {
  sqlite3* handle = db.getHandle();
  constexpr int FLAGS = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  sqlite3_create_function_v2(handle, "trade_tags_match", 4, FLAGS, nullptr, tags_match, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(handle, "trade_root_match", 2, FLAGS, nullptr, root_match, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(handle, "trade_hour", 1, FLAGS, nullptr, trade_hour, nullptr, nullptr, nullptr);
}

}  // namespace kovra
