// Placeholder until the handlers land; answers 500 so nothing looks done.
#include "trades/trades.h"

namespace kovra {
// Gives the seven handlers declared in trades.h bodies that ignore their context and input and
// answer 500 with one shared error text, so code that routes to them links. A program can hold one
// definition per handler, so a real one replaces its line here.
void get_trades(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void get_tags(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void create_trade(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void update_trade(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void delete_trade(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void delete_image(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void get_full_image(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
}  // namespace kovra
