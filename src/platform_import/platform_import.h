// Import of trading-platform files (fills, orders, trades) into the journal,
// and the tables they need: the instruments and each account's fees.
#pragma once

#include "http/handler.h"

namespace kovra {

void preview_platform_import(const Ctx& ctx, const Input& in, Response& res);  // POST /api/platform-import/preview
void platform_import(const Ctx& ctx, const Input& in, Response& res);          // POST /api/platform-import
void reprice_imported_trades(const Ctx& ctx, const Input& in, Response& res);  // POST /api/platform-import/reprice
void list_instruments(const Ctx& ctx, const Input& in, Response& res);         // GET /api/instruments
void update_instrument(const Ctx& ctx, const Input& in, Response& res);        // PUT /api/instruments/<root>
void get_account_fees(const Ctx& ctx, const Input& in, Response& res);         // GET /api/accounts/<id>/fees
void update_account_fees(const Ctx& ctx, const Input& in, Response& res);      // PUT /api/accounts/<id>/fees

}  // namespace kovra
