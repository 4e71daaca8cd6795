// GET /api/desk: the account's state against its rules, recomputed from its
// trades on every request. Read-only.
#include "desk/desk.h"
#include "common/values.h"
#include "desk/desk_scope.h"
#include "desk/desk_state.h"
#include "store/desk_records.h"
#include "store/store.h"

namespace kovra {

void get_desk(const Ctx& ctx, const Input& in, Response& res) {
  auto db = get_db(ctx.db_path);
  // One snapshot, so the account, its rules and its trades agree.
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  const auto id = desk_account(db, in);
  SQLite::Statement account(db, "SELECT name, starting_balance, daily_loss_limit FROM accounts WHERE id = ?");
  account.bind(1, id);
  account.executeStep();

  DeskTracker desk(account.getColumn(1).getDouble(), account.getColumn(2).getDouble(), load_rules(db, id),
                   local_today());
  // The closing order within a day is the time, untimed trades first, then
  // the order of entry.
  SQLite::Statement trades(db, "SELECT date, pnl FROM trades WHERE account_id = ? ORDER BY date, time, rowid");
  trades.bind(1, id);
  while (trades.executeStep()) {
    const SQLite::Column date = trades.getColumn(0);
    const char* text = date.getText();  // before the length: SQLite converts first
    desk.add(std::string_view(text, static_cast<size_t>(date.getBytes())), trades.getColumn(1).getDouble());
  }
  Json out = desk.finish();
  out["account_id"] = id;
  out["account_name"] = account.getColumn(0).getString();
  send_json(res, out);
}

}  // namespace kovra
