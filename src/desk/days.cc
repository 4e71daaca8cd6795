// The trading day: one journal entry per account and date (a plan before the
// session, a review after it, mood, discipline and tags). Texts are stored
// exactly as sent; the page shows them as text.
#include <set>
#include <string_view>

#include "desk/desk.h"
#include "desk/desk_scope.h"
#include "store/desk_records.h"
#include "store/store.h"

namespace kovra {
namespace {

const std::set<std::string_view> DAY_KEYS = {"plan", "review", "mood", "discipline", "tags"};
// Keys of the answer, accepted back unread.
const std::set<std::string_view> ANSWER_KEYS = {"account_id", "date", "exists", "created_at", "updated_at"};

// The stored entry, or an empty one with "exists" false.
Json day_answer(SQLite::Database& db, const std::string& account_id, const std::string& date) {
  SQLite::Statement q(db,
                      std::string("SELECT ") + DAY_COLUMNS + " FROM trading_days WHERE account_id = ? AND date = ?");
  q.bind(1, account_id);
  q.bind(2, date);
  if (q.executeStep()) {
    Json out = row_to_dict(q);
    out["exists"] = true;
    return out;
  }
  return {{"account_id", account_id}, {"date", date},          {"plan", ""}, {"review", ""},
          {"mood", nullptr},          {"discipline", nullptr}, {"tags", ""}, {"created_at", nullptr},
          {"updated_at", nullptr},    {"exists", false}};
}

// The date of the path, which must be a real calendar date.
std::string path_date(const Input& in) {
  const std::string& date = in.args.at(0);
  if (!is_calendar_date(date)) throw Refusal{400, "Invalid date"};
  return date;
}

}  // namespace

void get_day(const Ctx& ctx, const Input& in, Response& res) {
  const auto date = path_date(in);
  auto db = get_db(ctx.db_path);
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  const auto id = desk_account(db, in);
  send_json(res, day_answer(db, id, date));
}

// Keys absent from the body keep what is stored. An entry left with nothing
// in it is removed, so that a day is marked only while it holds something.
void put_day(const Ctx& ctx, const Input& in, Response& res) {
  const auto date = path_date(in);
  Json answer;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    const auto id = desk_account(db, in);
    for (const auto& [key, value] : in.json.items())
      if (!DAY_KEYS.contains(key) && !ANSWER_KEYS.contains(key)) return send_error(res, 400, "Unknown field " + key);
    TradingDay day = load_day(db, id, date).value_or(TradingDay{});
    if (auto refusal = read_day(in.json, &day)) return send_error(res, 400, *refusal);
    if (auto refusal = day_text_too_long(in.json)) return send_error(res, 400, *refusal);
    if (day_is_empty(day)) {
      SQLite::Statement del(db, "DELETE FROM trading_days WHERE account_id = ? AND date = ?");
      del.bind(1, id);
      del.bind(2, date);
      del.exec();
    } else {
      save_day(db, id, date, day);
    }
    answer = day_answer(db, id, date);
    tx.commit();
  }
  send_json(res, answer);
}

// "from" and "to" as the statistics report takes them: inclusive, compared
// as text, used unchanged when present.
void list_days(const Ctx& ctx, const Input& in, Response& res) {
  auto db = get_db(ctx.db_path);
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  const auto id = desk_account(db, in);
  SQLite::Statement q(db, std::string("SELECT ") + DAY_COLUMNS +
                              " FROM trading_days WHERE account_id = ? AND date >= ? AND date <= ? ORDER BY date");
  q.bind(1, id);
  q.bind(2, in.query("from").value_or("2000-01-01"));
  q.bind(3, in.query("to").value_or("2099-12-31"));
  send_json(res, rows_to_list(q));
}

}  // namespace kovra
