// Placeholder until the export and backup writer land.
#include "exchange/exchange.h"

namespace kovra {
void export_data(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
void write_one_backup(const Ctx&) {}
}  // namespace kovra
