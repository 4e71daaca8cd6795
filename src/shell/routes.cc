// Every route of the program, in one table: method, path, handler, and how
// the frame reads the request body before the handler runs.
#include "shell/routes.h"

#include "accounts/accounts.h"
#include "analytics/analytics.h"
#include "desk/desk.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "http/server.h"
#include "platform_import/platform_import.h"
#include "trades/trades.h"

namespace kovra {

const std::vector<Route>& route_table() {
  static const std::vector<Route> routes = {
      {"GET", "/", index, BodyKind::none},
      {"GET", "/static/<path...>", static_file, BodyKind::none},
      {"GET", "/api/accounts", list_accounts, BodyKind::none},
      {"POST", "/api/accounts", create_account, BodyKind::json},
      {"PUT", "/api/accounts/<account_id>", update_account_record, BodyKind::json},
      {"DELETE", "/api/accounts/<account_id>", delete_account_record, BodyKind::none},
      {"POST", "/api/accounts/<account_id>/activate", activate_account, BodyKind::none},
      {"POST", "/api/accounts/reorder", reorder_accounts, BodyKind::json},
      {"GET", "/api/session-today", session_today, BodyKind::none},
      {"GET", "/api/trades", get_trades, BodyKind::none},
      {"GET", "/api/tags", get_tags, BodyKind::none},
      {"POST", "/api/trades", create_trade, BodyKind::form},
      {"PUT", "/api/trades/<trade_id>", update_trade, BodyKind::form},
      {"DELETE", "/api/trades/<trade_id>", delete_trade, BodyKind::none},
      {"DELETE", "/api/images/<image_id>", delete_image, BodyKind::none},
      {"GET", "/api/images/<image_id>/full", get_full_image, BodyKind::none},
      {"GET", "/api/account", get_account, BodyKind::none},
      {"PUT", "/api/account", update_account, BodyKind::json},
      {"GET", "/api/calendar", calendar_data, BodyKind::none},
      {"GET", "/api/stats", stats, BodyKind::none},
      {"GET", "/api/reports", reports, BodyKind::none},
      {"GET", "/api/model-equity", model_equity, BodyKind::none},
      {"GET", "/api/r-curve", r_curve, BodyKind::none},
      {"GET", "/api/kovra-score", kovra_score, BodyKind::none},
      {"GET", "/api/export", export_data, BodyKind::none},
      {"POST", "/api/import", import_data, BodyKind::import_file},
      {"GET", "/api/backups", list_backups, BodyKind::none},
      {"POST", "/api/backups/<name>/verify", verify_backup, BodyKind::none},
      {"POST", "/api/backups/<name>/restore", restore_backup, BodyKind::none},
      {"POST", "/api/restore", restore_upload, BodyKind::import_file},
      {"GET", "/api/accounts/<account_id>/rules", get_account_rules, BodyKind::none},
      {"PUT", "/api/accounts/<account_id>/rules", put_account_rules, BodyKind::json},
      {"DELETE", "/api/accounts/<account_id>/rules", delete_account_rules, BodyKind::none},
      {"GET", "/api/desk", get_desk, BodyKind::none},
      {"GET", "/api/days", list_days, BodyKind::none},
      {"GET", "/api/days/<date>", get_day, BodyKind::none},
      {"PUT", "/api/days/<date>", put_day, BodyKind::json},
      {"POST", "/api/platform-import/preview", preview_platform_import, BodyKind::upload_file},
      {"POST", "/api/platform-import", platform_import, BodyKind::upload_file},
      {"GET", "/api/instruments", list_instruments, BodyKind::none},
      {"PUT", "/api/instruments/<root>", update_instrument, BodyKind::json},
      {"GET", "/api/accounts/<account_id>/fees", get_account_fees, BodyKind::none},
      {"PUT", "/api/accounts/<account_id>/fees", update_account_fees, BodyKind::json},
  };
  return routes;
}

}  // namespace kovra
