// The prop-firm desk and the trading day: account rules, the account's state
// against them, and the daily journal entries.
#pragma once

#include "http/handler.h"

namespace kovra {

void get_account_rules(const Ctx& ctx, const Input& in, Response& res);     // GET /api/accounts/<id>/rules
void put_account_rules(const Ctx& ctx, const Input& in, Response& res);     // PUT /api/accounts/<id>/rules
void delete_account_rules(const Ctx& ctx, const Input& in, Response& res);  // DELETE /api/accounts/<id>/rules
void get_desk(const Ctx& ctx, const Input& in, Response& res);              // GET /api/desk
void list_days(const Ctx& ctx, const Input& in, Response& res);             // GET /api/days
void get_day(const Ctx& ctx, const Input& in, Response& res);               // GET /api/days/<date>
void put_day(const Ctx& ctx, const Input& in, Response& res);               // PUT /api/days/<date>

}  // namespace kovra
