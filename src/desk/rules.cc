// An account's prop-firm rules: read, set, remove.
#include <cmath>
#include <set>
#include <string_view>

#include "common/values.h"
#include "desk/desk.h"
#include "desk/desk_scope.h"
#include "store/desk_records.h"
#include "store/store.h"

namespace kovra {
namespace {

constexpr double MAX_DAILY_LOSS_LIMIT = 1000000000.0;

// Keys the answer carries besides the rules; a client that sends back what it
// read is not refused for them.
const std::set<std::string_view> RULE_KEYS = {"kind",
                                              "profit_target",
                                              "max_drawdown",
                                              "drawdown_mode",
                                              "drawdown_lock",
                                              "consistency_pct",
                                              "min_trading_days",
                                              "min_day_result",
                                              "daily_loss_limit"};
const std::set<std::string_view> ANSWER_KEYS = {"account_id", "has_rules", "updated_at"};

// The rules as the routes answer them: the stored row, or the defaults with
// "has_rules" false; the daily loss limit is the account's own.
Json rules_answer(SQLite::Database& db, const std::string& account_id) {
  SQLite::Statement q(db, std::string("SELECT ") + RULES_COLUMNS + " FROM account_rules WHERE account_id = ?");
  q.bind(1, account_id);
  Json out;
  if (q.executeStep()) {
    out = row_to_dict(q);
    out["has_rules"] = true;
  } else {
    AccountRules d;
    out = {{"account_id", account_id},
           {"kind", d.kind},
           {"profit_target", d.profit_target},
           {"max_drawdown", d.max_drawdown},
           {"drawdown_mode", d.drawdown_mode},
           {"drawdown_lock", d.drawdown_lock},
           {"consistency_pct", d.consistency_pct},
           {"min_trading_days", d.min_trading_days},
           {"min_day_result", d.min_day_result},
           {"updated_at", nullptr},
           {"has_rules", false}};
  }
  SQLite::Statement limit(db, "SELECT daily_loss_limit FROM accounts WHERE id = ?");
  limit.bind(1, account_id);
  limit.executeStep();
  out["daily_loss_limit"] = limit.getColumn(0).getDouble();
  return out;
}

}  // namespace

void get_account_rules(const Ctx& ctx, const Input& in, Response& res) {
  auto db = get_db(ctx.db_path);
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  const auto id = path_account(db, in);
  send_json(res, rules_answer(db, id));
}

// Keys absent from the body keep their stored values (the defaults for an
// account without rules). Every value is checked before anything is written.
void put_account_rules(const Ctx& ctx, const Input& in, Response& res) {
  Json answer;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    const auto id = path_account(db, in);
    for (const auto& [key, value] : in.json.items())
      if (!RULE_KEYS.contains(key) && !ANSWER_KEYS.contains(key)) return send_error(res, 400, "Unknown field " + key);

    AccountRules rules = load_rules(db, id).value_or(AccountRules{});
    if (auto refusal = read_rules(in.json, &rules)) return send_error(res, 400, *refusal);
    std::optional<double> limit;
    if (auto it = in.json.find("daily_loss_limit"); it != in.json.end()) {
      limit = it->is_null() || it->is_boolean() ? std::nullopt : reads_as_number(*it);
      if (!limit) return send_error(res, 400, "Invalid daily_loss_limit");
      if (!(*limit >= 0.0 && *limit <= MAX_DAILY_LOSS_LIMIT))
        return send_error(res, 400, "Daily loss limit out of range");
    }

    save_rules(db, id, rules);
    if (limit) {
      SQLite::Statement upd(db, "UPDATE accounts SET daily_loss_limit = ? WHERE id = ?");
      upd.bind(1, *limit);
      upd.bind(2, id);
      upd.exec();
    }
    answer = rules_answer(db, id);
    tx.commit();
  }
  send_json(res, answer);
}

// The account keeps its daily loss limit; only the rules row goes.
void delete_account_rules(const Ctx& ctx, const Input& in, Response& res) {
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    const auto id = path_account(db, in);
    SQLite::Statement del(db, "DELETE FROM account_rules WHERE account_id = ?");
    del.bind(1, id);
    del.exec();
    tx.commit();
  }
  send_json(res, {{"status", "deleted"}});
}

}  // namespace kovra
