// The prop-firm desk and the trading day: account rules, the account's state
// against them, and the daily journal entries.
#pragma once

#include "http/handler.h"

namespace kovra {

void get_account_rules(const Ctx& ctx, const Input& in, Response& res);     // GET /api/accounts/<id>/rules
void put_account_rules(const Ctx& ctx, const Input& in, Response& res);     // PUT /api/accounts/<id>/rules
void delete_account_rules(const Ctx& ctx, const Input& in, Response& res);  // DELETE /api/accounts/<id>/rules
// The account's start of the trading day: GET, PUT {"starts_at","time_zone"},
// DELETE (back to midnight) on /api/accounts/<id>/trading-day.
void get_day_start(const Ctx& ctx, const Input& in, Response& res);
void put_day_start(const Ctx& ctx, const Input& in, Response& res);
void delete_day_start(const Ctx& ctx, const Input& in, Response& res);
void get_desk(const Ctx& ctx, const Input& in, Response& res);   // GET /api/desk
void list_days(const Ctx& ctx, const Input& in, Response& res);  // GET /api/days
void get_day(const Ctx& ctx, const Input& in, Response& res);    // GET /api/days/<date>
void put_day(const Ctx& ctx, const Input& in, Response& res);    // PUT /api/days/<date>

}  // namespace kovra
