// Read-only reports over the trades.
#pragma once

#include "http/handler.h"

namespace kovra {

void stats(const Ctx& ctx, const Input& in, Response& res);
void get_account(const Ctx& ctx, const Input& in, Response& res);  // GET /api/account
void model_equity(const Ctx& ctx, const Input& in, Response& res);
void calendar_data(const Ctx& ctx, const Input& in, Response& res);
void session_today(const Ctx& ctx, const Input& in, Response& res);
// GET /api/reports?group=...: figures per instrument, weekday, hour, tag,
// model, direction, month, R-multiple or contracts.
void reports(const Ctx& ctx, const Input& in, Response& res);
// GET /api/r-curve: cumulative R trade by trade over a range.
void r_curve(const Ctx& ctx, const Input& in, Response& res);
void kovra_score(const Ctx& ctx, const Input& in, Response& res);
// GET/POST /api/saved-filters, DELETE /api/saved-filters/<id>.
void get_saved_filters(const Ctx& ctx, const Input& in, Response& res);
void create_saved_filter(const Ctx& ctx, const Input& in, Response& res);
void delete_saved_filter_record(const Ctx& ctx, const Input& in, Response& res);

}  // namespace kovra
