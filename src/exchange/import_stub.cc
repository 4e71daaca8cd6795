// Placeholder until the import lands.
#include "exchange/exchange.h"

namespace kovra {
void import_data(const Ctx&, const Input&, httplib::Response& res) { send_error(res, 500, "Not implemented"); }
}  // namespace kovra
