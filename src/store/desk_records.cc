/*
 * Reads account rules and trading-day entries from JSON, checks them, and moves them to and from
 * SQLite rows. The small readers share one contract: an absent key leaves the output alone and
 * counts as success, a good value is written, and a bad one comes back as the refusal text.
 * read_rules and read_day chain these readers and stop at the first refusal, so a caller that
 * loads the stored row first gets a partial update. The save functions bind by position and depend
 * on the column order in RULES_COLUMNS and DAY_COLUMNS.
 */
#include "store/desk_records.h"

#include <chrono>
#include <cmath>
#include <initializer_list>

#include "common/values.h"

namespace kovra {
namespace {

// The ceiling is inclusive: 1000000000 passes, 1000000001 is out of range.
constexpr double MAX_AMOUNT = 1000000000.0;
constexpr std::int64_t MAX_TRADING_DAYS = 10000;

// The pointer leads into `body` and holds only while `body` lives unchanged. A body that is not an
// object looks like one without keys, so the readers accept it and change nothing.
const Json* key_of(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// A text from a fixed list.
std::optional<std::string> read_choice(const Json& body, const char* key,
                                       std::initializer_list<std::string_view> allowed, std::string* out) {
  const Json* v = key_of(body, key);
  if (!v) return std::nullopt;
  // The match is exact, so "Funded" is refused where "funded" is allowed. A value of another type,
  // null included, falls through to the same refusal.
  if (v->is_string())
    for (std::string_view a : allowed)
      if (v->get_ref<const std::string&>() == a) {
        *out = std::string(a);
        return std::nullopt;
      }
  return std::string("Invalid ") + key;
}

// An amount as a number or a decimal text, finite and within [low, high].
// true and false are not amounts: a rule switched on by mistake must not be
// stored as 1.
std::optional<std::string> read_amount(const Json& body, const char* key, double low, double high, double* out) {
  const Json* v = key_of(body, key);
  if (!v) return std::nullopt;
  // Null is refused here, while read_text and read_score take it as a wish to clear the value.
  auto number = v->is_null() || v->is_boolean() ? std::nullopt : reads_as_number(*v);
  if (!number) return std::string("Invalid ") + key;
  if (!(std::isfinite(*number) && *number >= low && *number <= high)) return std::string(key) + " out of range";
  *out = *number;
  return std::nullopt;
}

// Goes through read_amount, so decimal text works here too and the bounds are checked before the
// cast to an integer. With bounds 0 and 10000, 2.5 is "Invalid" and 10001 is "out of range".
std::optional<std::string> read_whole(const Json& body, const char* key, std::int64_t low, std::int64_t high,
                                      std::int64_t* out) {
  double d = 0.0;
  if (auto refusal = read_amount(body, key, static_cast<double>(low), static_cast<double>(high), &d)) return refusal;
  // read_amount also reports success for an absent key, leaving d at 0. Without this check a body
  // that omits the key would overwrite the caller's value with 0.
  if (!key_of(body, key)) return std::nullopt;
  if (d != std::trunc(d)) return std::string("Invalid ") + key;
  *out = static_cast<std::int64_t>(d);
  return std::nullopt;
}

// A text; null clears it.
std::optional<std::string> read_text(const Json& body, const char* key, std::string* out) {
  const Json* v = key_of(body, key);
  if (!v) return std::nullopt;
  if (v->is_null()) {
    out->clear();
    return std::nullopt;
  }
  if (!v->is_string()) return std::string("Invalid ") + key;
  *out = v->get<std::string>();
  return std::nullopt;
}

// 1 to 5, or none (null or the empty text, which an unset form field sends).
std::optional<std::string> read_score(const Json& body, const char* key, std::optional<std::int64_t>* out) {
  const Json* v = key_of(body, key);
  if (!v) return std::nullopt;
  // Blank text has to be caught before the number is read, or an unset form field would be refused
  // instead of clearing the score.
  if (v->is_null() || (v->is_string() && unicode_trim(v->get_ref<const std::string&>()).empty())) {
    out->reset();
    return std::nullopt;
  }
  auto number = v->is_boolean() ? std::nullopt : reads_as_number(*v);
  // The range is tested as a negated "inside", so NaN fails it as well. 4 passes; 0, 6 and 3.5 are
  // refused.
  if (!number || !(*number >= 1 && *number <= 5) || *number != std::trunc(*number))
    return std::string("Invalid ") + key;
  *out = static_cast<std::int64_t>(*number);
  return std::nullopt;
}

// The one-argument bind stores NULL, which keeps "no score" apart from a number.
void bind_optional(SQLite::Statement& stmt, int index, const std::optional<std::int64_t>& v) {
  if (v)
    stmt.bind(index, *v);
  else
    stmt.bind(index);
}

// SQLite hands out a NULL column as 0 when asked for an integer, so the null test must come first.
std::optional<std::int64_t> optional_int(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}

}  // namespace

// The order of the checks decides which field is named when several are bad. With kind "funded"
// and max_drawdown -1, r->kind is already replaced when "max_drawdown out of range" returns, so *r
// is fit to save only after an empty result.
std::optional<std::string> read_rules(const Json& body, AccountRules* r) {
  if (auto e = read_choice(body, "kind", {"personal", "evaluation", "funded"}, &r->kind)) return e;
  if (auto e = read_amount(body, "profit_target", 0, MAX_AMOUNT, &r->profit_target)) return e;
  if (auto e = read_amount(body, "max_drawdown", 0, MAX_AMOUNT, &r->max_drawdown)) return e;
  if (auto e = read_choice(body, "drawdown_mode", {"static", "end_of_day", "trade_close"}, &r->drawdown_mode)) return e;
  if (auto e = read_amount(body, "drawdown_lock", 0, MAX_AMOUNT, &r->drawdown_lock)) return e;
  // A share of the total profit, hence the ceiling of 100 instead of MAX_AMOUNT.
  if (auto e = read_amount(body, "consistency_pct", 0, 100, &r->consistency_pct)) return e;
  if (auto e = read_whole(body, "min_trading_days", 0, MAX_TRADING_DAYS, &r->min_trading_days)) return e;
  if (auto e = read_amount(body, "min_day_result", 0, MAX_AMOUNT, &r->min_day_result)) return e;
  return std::nullopt;
}

// An empty result means the account has no row, which differs from a row whose amounts are all 0.
// Columns count from 0 in the order of the SELECT, parameters from 1.
std::optional<AccountRules> load_rules(SQLite::Database& db, const std::string& account_id) {
  SQLite::Statement q(db,
                      "SELECT kind, profit_target, max_drawdown, drawdown_mode, drawdown_lock, consistency_pct, "
                      "min_trading_days, min_day_result FROM account_rules WHERE account_id = ?");
  q.bind(1, account_id);
  if (!q.executeStep()) return std::nullopt;
  AccountRules r;
  r.kind = q.getColumn(0).getString();
  r.profit_target = q.getColumn(1).getDouble();
  r.max_drawdown = q.getColumn(2).getDouble();
  r.drawdown_mode = q.getColumn(3).getString();
  r.drawdown_lock = q.getColumn(4).getDouble();
  r.consistency_pct = q.getColumn(5).getDouble();
  r.min_trading_days = q.getColumn(6).getInt64();
  r.min_day_result = q.getColumn(7).getDouble();
  return r;
}

void save_rules(SQLite::Database& db, const std::string& account_id, const AccountRules& r,
                const std::string& updated_at) {
  // REPLACE drops the old row and writes a new one, so a column left out of the list would lose
  // its stored value. NULLIF turns an empty time into NULL, and COALESCE then falls back to the
  // database clock, which is in UTC.
  SQLite::Statement q(db, std::string("INSERT OR REPLACE INTO account_rules (") + RULES_COLUMNS +
                              ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE(NULLIF(?, ''), datetime('now')))");
  q.bind(1, account_id);
  q.bind(2, r.kind);
  q.bind(3, r.profit_target);
  q.bind(4, r.max_drawdown);
  q.bind(5, r.drawdown_mode);
  q.bind(6, r.drawdown_lock);
  q.bind(7, r.consistency_pct);
  q.bind(8, r.min_trading_days);
  q.bind(9, r.min_day_result);
  q.bind(10, updated_at);
  q.exec();
}

// Scores may be cleared with null or blank text, the texts with null or "". As in read_rules,
// fields ahead of a refused one are already changed.
std::optional<std::string> read_day(const Json& body, TradingDay* d) {
  if (auto e = read_text(body, "plan", &d->plan)) return e;
  if (auto e = read_text(body, "review", &d->review)) return e;
  if (auto e = read_score(body, "mood", &d->mood)) return e;
  if (auto e = read_score(body, "discipline", &d->discipline)) return e;
  if (auto e = read_text(body, "tags", &d->tags)) return e;
  return std::nullopt;
}

// Only strings are measured. An absent key, null or a value of the wrong type passes, because
// judging those is left to read_day.
std::optional<std::string> day_text_too_long(const Json& body) {
  const std::pair<const char*, size_t> bounds[] = {
      {"plan", MAX_LONG_TEXT_CHARS}, {"review", MAX_LONG_TEXT_CHARS}, {"tags", MAX_TAGS_CHARS}};
  for (const auto& [key, max] : bounds) {
    const Json* v = key_of(body, key);
    if (v && v->is_string())
      if (auto refusal = too_long(key, v->get_ref<const std::string&>(), max)) return refusal;
  }
  return std::nullopt;
}

// Text of nothing but white space counts as empty, while a single score is enough to make the day
// worth keeping. Tags are judged by what split_tags yields, not by the raw text.
bool day_is_empty(const TradingDay& d) {
  return unicode_trim(d.plan).empty() && unicode_trim(d.review).empty() && !d.mood && !d.discipline &&
         split_tags(d.tags).empty();
}

std::optional<TradingDay> load_day(SQLite::Database& db, const std::string& account_id, const std::string& date) {
  SQLite::Statement q(
      db, "SELECT plan, review, mood, discipline, tags FROM trading_days WHERE account_id = ? AND date = ?");
  q.bind(1, account_id);
  q.bind(2, date);
  if (!q.executeStep()) return std::nullopt;
  // The values are filled in by position: the SELECT list and the field order of TradingDay must
  // change together.
  return TradingDay{q.getColumn(0).getString(), q.getColumn(1).getString(), optional_int(q.getColumn(2)),
                    optional_int(q.getColumn(3)), q.getColumn(4).getString()};
}

void save_day(SQLite::Database& db, const std::string& account_id, const std::string& date, const TradingDay& d,
              const std::string& created_at, const std::string& updated_at) {
  // `excluded` is the row that could not be inserted. created_at is missing from the update list
  // on purpose: a second save keeps the first creation time, even if another is passed. A score
  // without a value overwrites the stored one with NULL. The conflict target needs a unique key on
  // account_id and date.
  SQLite::Statement q(db, std::string("INSERT INTO trading_days (") + DAY_COLUMNS +
                              ") VALUES (?, ?, ?, ?, ?, ?, ?, COALESCE(NULLIF(?, ''), datetime('now')), "
                              "COALESCE(NULLIF(?, ''), datetime('now'))) "
                              "ON CONFLICT (account_id, date) DO UPDATE SET plan = excluded.plan, "
                              "review = excluded.review, mood = excluded.mood, discipline = excluded.discipline, "
                              "tags = excluded.tags, updated_at = excluded.updated_at");
  q.bind(1, account_id);
  q.bind(2, date);
  q.bind(3, d.plan);
  q.bind(4, d.review);
  bind_optional(q, 5, d.mood);
  bind_optional(q, 6, d.discipline);
  q.bind(7, d.tags);
  q.bind(8, created_at);
  q.bind(9, updated_at);
  q.exec();
}

bool is_calendar_date(std::string_view t) {
  // The length is tested first because the fixed indexes below assume ten characters.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (t[i] < '0' || t[i] > '9') return false;
  // Reads n digits starting at `at`; the loop above has already proved that they are digits. For
  // "2024-02-29", num(5, 2) gives 2.
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)}, std::chrono::month{static_cast<unsigned>(num(5, 2))},
                                  std::chrono::day{static_cast<unsigned>(num(8, 2))}};
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 and 2024-13-01 do not.
  return ymd.ok();
}

}  // namespace kovra
