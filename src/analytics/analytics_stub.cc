// Placeholder until the handlers land; answers 500 so nothing looks done.
#include "analytics/analytics.h"

namespace kovra {
// Each handler sends the same fixed error without opening the database or reading the query, so
// the answer never depends on the request.
void stats(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void get_account(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void model_equity(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
// With month=13 this still answers through send_error, while month_grid in calendar.cc throws
// out_of_range.
void calendar_data(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void session_today(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void kovra_score(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
}  // namespace kovra
