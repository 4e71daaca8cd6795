// Placeholder until the handlers land; answers 500 so nothing looks done.
#include "accounts/accounts.h"

namespace kovra {
// Each handler ignores its context and input and goes straight to send_error, so no database is
// opened, nothing is validated, and a malformed id gets the same 500 as a good one.
void list_accounts(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void create_account(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void update_account_record(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void delete_account_record(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void activate_account(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void reorder_accounts(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
// A body without starting_balance also ends in 500 here, where accounts.cc answers 400.
void update_account(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
}  // namespace kovra
