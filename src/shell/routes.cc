// Every route of the program, in one table: method, path, handler, and how
// the frame reads the request body before the handler runs. A handler
// written as backed_up<handler> (or backed_up_if_stored) is a route that
// changes the journal: after it, the backup thread is told to write a
// backup, so no handler posts the signal itself.
#include "shell/routes.h"

#include "accounts/accounts.h"
#include "analytics/analytics.h"
#include "desk/desk.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "http/server.h"
#include "platform_import/platform_import.h"
#include "playbooks/playbooks.h"
#include "shell/shell.h"
#include "store/store.h"
#include "trades/trades.h"

namespace kovra {
namespace {

// A success posts the backup signal: any answer below 300, after the
// handler's commit. A refusal (thrown, or an error answer) posts none.
template <Handler handler>
void backed_up(const Ctx& ctx, const Input& in, Response& res) {
  handler(ctx, in, res);
  if (res.status < 300) trigger_backup(ctx);
}

// The signal only when the request stored something: SQLite's data_version,
// read on a connection of its own before and after, moves whenever another
// connection commits a change. A platform file whose trades are all there
// already stores nothing and posts nothing. A commit by another request at
// the same moment posts one more signal, which costs nothing: waiting
// signals fold into one backup.
template <Handler handler>
void backed_up_if_stored(const Ctx& ctx, const Input& in, Response& res) {
  auto db = get_db(ctx.db_path);
  auto version = [&db] { return db.execAndGet("PRAGMA data_version").getInt64(); };
  const std::int64_t before = version();
  handler(ctx, in, res);
  if (version() != before) trigger_backup(ctx);
}

}  // namespace

const std::vector<Route>& route_table() {
  static const std::vector<Route> routes = {
      {"GET", "/", index, BodyKind::none},
      {"GET", "/static/<path...>", static_file, BodyKind::none},
      {"GET", "/api/accounts", list_accounts, BodyKind::none},
      {"POST", "/api/accounts", backed_up<create_account>, BodyKind::json},
      {"PUT", "/api/accounts/<account_id>", backed_up<update_account_record>, BodyKind::json},
      {"DELETE", "/api/accounts/<account_id>", backed_up<delete_account_record>, BodyKind::none},
      {"POST", "/api/accounts/<account_id>/activate", activate_account, BodyKind::none},
      {"POST", "/api/accounts/reorder", backed_up<reorder_accounts>, BodyKind::json},
      {"GET", "/api/session-today", session_today, BodyKind::none},
      {"GET", "/api/trades", get_trades, BodyKind::none},
      {"GET", "/api/trades.csv", get_trades_csv, BodyKind::none},
      {"GET", "/api/tags", get_tags, BodyKind::none},
      {"POST", "/api/trades", backed_up<create_trade>, BodyKind::form},
      {"PUT", "/api/trades/<trade_id>", backed_up<update_trade>, BodyKind::form},
      {"DELETE", "/api/trades/<trade_id>", backed_up<delete_trade>, BodyKind::none},
      {"GET", "/api/trades/<trade_id>/fills", get_trade_fills, BodyKind::none},
      {"POST", "/api/trades/<trade_id>/split", backed_up_if_stored<split_trade>, BodyKind::json},
      {"POST", "/api/trades/merge", backed_up_if_stored<merge_trades>, BodyKind::json},
      {"PUT", "/api/trades/<trade_id>/review", backed_up<put_trade_review>, BodyKind::json},
      {"POST", "/api/trades/bulk", backed_up<bulk_edit_trades>, BodyKind::json},
      {"GET", "/api/playbooks", get_playbooks, BodyKind::none},
      {"POST", "/api/playbooks", backed_up<create_playbook>, BodyKind::json},
      {"PUT", "/api/playbooks/<playbook_id>", backed_up<update_playbook_record>, BodyKind::json},
      {"DELETE", "/api/playbooks/<playbook_id>", backed_up<delete_playbook_record>, BodyKind::none},
      {"GET", "/api/mistakes", get_mistakes, BodyKind::none},
      {"POST", "/api/mistakes", backed_up<create_mistake>, BodyKind::json},
      {"PUT", "/api/mistakes/<mistake_id>", backed_up<update_mistake_record>, BodyKind::json},
      {"DELETE", "/api/mistakes/<mistake_id>", backed_up<delete_mistake_record>, BodyKind::none},
      {"DELETE", "/api/images/<image_id>", backed_up<delete_image>, BodyKind::none},
      {"GET", "/api/images/<image_id>/full", get_full_image, BodyKind::none},
      {"GET", "/api/account", get_account, BodyKind::none},
      {"PUT", "/api/account", backed_up<update_account>, BodyKind::json},
      {"GET", "/api/calendar", calendar_data, BodyKind::none},
      {"GET", "/api/stats", stats, BodyKind::none},
      {"GET", "/api/reports", reports, BodyKind::none},
      {"GET", "/api/model-equity", model_equity, BodyKind::none},
      {"GET", "/api/r-curve", r_curve, BodyKind::none},
      {"GET", "/api/kovra-score", kovra_score, BodyKind::none},
      {"GET", "/api/saved-filters", get_saved_filters, BodyKind::none},
      {"POST", "/api/saved-filters", backed_up<create_saved_filter>, BodyKind::json},
      {"DELETE", "/api/saved-filters/<saved_filter_id>", backed_up<delete_saved_filter_record>, BodyKind::none},
      {"GET", "/api/export", export_data, BodyKind::none},
      {"POST", "/api/import", backed_up<import_data>, BodyKind::import_file},
      {"GET", "/api/backups", list_backups, BodyKind::none},
      {"POST", "/api/backups/<name>/verify", verify_backup, BodyKind::none},
      {"POST", "/api/backups/<name>/restore", backed_up<restore_backup>, BodyKind::none},
      {"POST", "/api/restore", backed_up<restore_upload>, BodyKind::import_file},
      {"GET", "/api/accounts/<account_id>/rules", get_account_rules, BodyKind::none},
      {"PUT", "/api/accounts/<account_id>/rules", backed_up<put_account_rules>, BodyKind::json},
      {"DELETE", "/api/accounts/<account_id>/rules", backed_up<delete_account_rules>, BodyKind::none},
      {"GET", "/api/accounts/<account_id>/trading-day", get_day_start, BodyKind::none},
      {"PUT", "/api/accounts/<account_id>/trading-day", backed_up<put_day_start>, BodyKind::json},
      {"DELETE", "/api/accounts/<account_id>/trading-day", backed_up<delete_day_start>, BodyKind::none},
      {"GET", "/api/desk", get_desk, BodyKind::none},
      {"GET", "/api/days", list_days, BodyKind::none},
      {"GET", "/api/days/<date>", get_day, BodyKind::none},
      {"PUT", "/api/days/<date>", backed_up<put_day>, BodyKind::json},
      {"POST", "/api/platform-import/preview", preview_platform_import, BodyKind::upload_file},
      {"POST", "/api/platform-import", backed_up_if_stored<platform_import>, BodyKind::upload_file},
      {"POST", "/api/platform-import/reprice", backed_up_if_stored<reprice_imported_trades>, BodyKind::json},
      {"GET", "/api/instruments", list_instruments, BodyKind::none},
      {"PUT", "/api/instruments/<root>", backed_up<update_instrument>, BodyKind::json},
      {"GET", "/api/accounts/<account_id>/fees", get_account_fees, BodyKind::none},
      {"PUT", "/api/accounts/<account_id>/fees", backed_up<update_account_fees>, BodyKind::json},
      {"POST", "/api/instance/front", bring_to_front, BodyKind::none},
      {"GET", "/api/backups/mirror", get_backup_mirror, BodyKind::none},
      {"PUT", "/api/backups/mirror", backed_up<put_backup_mirror>, BodyKind::json},
      {"GET", "/api/health", journal_health, BodyKind::none},
      {"POST", "/api/health/restore", backed_up<restore_damaged_journal>, BodyKind::json},
  };
  return routes;
}

}  // namespace kovra
