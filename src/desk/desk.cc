// GET /api/desk: the account's state against its rules, recomputed from its
// trades on every request. Read-only.
#include "desk/desk.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/values.h"
#include "desk/desk_scope.h"
#include "desk/desk_state.h"
#include "store/desk_records.h"
#include "store/store.h"
#include "store/trading_day.h"

namespace kovra {

void get_desk(const Ctx& ctx, const Input& in, Response& res) {
  auto db = get_db(ctx.db_path);
  // One snapshot, so the account, its rules and its trades agree.
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  const auto id = desk_account(db, in);
  SQLite::Statement account(db, "SELECT name, starting_balance, daily_loss_limit FROM accounts WHERE id = ?");
  account.bind(1, id);
  account.executeStep();

  const std::optional<DayStart> start = load_day_start(db, id);
  std::optional<TradingDates> dates;
  if (start) dates.emplace(*start);
  DeskTracker desk(account.getColumn(1).getDouble(), account.getColumn(2).getDouble(), load_rules(db, id),
                   dates ? dates->today() : local_today());
  // The closing order within a day is the time, untimed trades first, then
  // the order of entry.
  SQLite::Statement trades(db, "SELECT date, pnl, time FROM trades WHERE account_id = ? ORDER BY date, time, rowid");
  trades.bind(1, id);
  if (!dates) {
    while (trades.executeStep()) {
      const SQLite::Column date = trades.getColumn(0);
      const char* text = date.getText();  // before the length: SQLite converts first
      desk.add(std::string_view(text, static_cast<size_t>(date.getBytes())), trades.getColumn(1).getDouble());
    }
  } else {
    // Each trade in the session it fell in; within a session in the same
    // order as above (a stable sort keeps it).
    std::vector<std::pair<std::string, double>> by_session;
    while (trades.executeStep())
      by_session.emplace_back(dates->of(trades.getColumn(0).getString(),
                                        trades.getColumn(2).isNull() ? "" : trades.getColumn(2).getString()),
                              trades.getColumn(1).getDouble());
    std::stable_sort(by_session.begin(), by_session.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [date, pnl] : by_session) desk.add(date, pnl);
  }
  Json out = desk.finish();
  out["account_id"] = id;
  out["account_name"] = account.getColumn(0).getString();
  send_json(res, out);
}

}  // namespace kovra
