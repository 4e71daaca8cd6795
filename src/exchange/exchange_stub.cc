// Placeholder until the handlers land; answers 500 so nothing looks done.
#include "exchange/exchange.h"

namespace kovra {
void export_data(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void import_data(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
}  // namespace kovra
namespace kovra { void write_one_backup(const Ctx&) {} }
