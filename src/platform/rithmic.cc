// R|Trader Pro's order history: a "Working Orders" section, then a line
// "Completed Orders" and that section's header, every cell quoted. One row per
// order, filled ones at their average price. The zone is in a column's name,
// "Update Time (EDT)"; the user may have added "Commission Fill Rate" (per
// contract per side).
#include <algorithm>
#include <cstdlib>

#include "platform/formats.h"
#include "platform/platform.h"

namespace kovra::platform {

namespace {

constexpr std::string_view COMPLETED = "Rithmic R|Trader Pro Completed Orders";

RowReader bind_completed(const Header& h, Env& env) {
  struct Columns {
    int account, status, side, symbol, price, qty, time, rate, commission;
    std::string zone;
  } c{};
  c.account = h.find({"account"});
  c.status = h.need(COMPLETED, {"Status"});
  c.side = h.need(COMPLETED, {"Buy/Sell"});
  c.symbol = h.need(COMPLETED, {"Symbol"});
  c.price = h.need(COMPLETED, {"Avg Fill Price"});
  c.qty = h.need(COMPLETED, {"Qty Filled"});
  c.time = h.find_prefix("update time");
  if (c.time < 0) h.need(COMPLETED, {"Update Time"});
  c.rate = h.find({"commission fill rate"});
  c.commission = h.find({"commission"});
  // "update time (edt)": the zone the times are in.
  std::string name = h.name(c.time);
  if (auto open = name.find('('); open != std::string::npos && name.back() == ')') {
    std::string abbreviation = name.substr(open + 1, name.size() - open - 2);
    if (auto zone = zone_for_abbreviation(abbreviation)) {
      c.zone = *zone;
    } else {
      env.builder.warn(0, "The zone \"" + abbreviation + "\" of the column \"" + h.original(c.time) +
                              "\" is unknown: its times are read in the zone chosen for the file.");
    }
  }
  RowReader r;
  r.account_column = c.account;
  r.contract_column = c.symbol;
  r.row = [c, &env](const Row& row) {
    if (!order_has_fill(row[c.status], row[c.qty])) return;
    Fill f;
    f.line = row.line;
    f.seq = row.line;
    f.side = env.side(row, c.side, "side");
    f.qty = env.quantity(row, c.qty, "filled quantity");
    f.price = env.price(row, c.price, "average fill price");
    f.time_ms = env.time(row, c.time, "update time", DateOrder::month_first, c.zone, &f.wall);
    if (c.rate >= 0 && !row[c.rate].empty()) {
      // Both factors are bounded (a billion, 100,000 contracts); their
      // product is kept within what sums of fees may hold.
      __int128 fee = static_cast<__int128>(std::abs(env.money(row, c.rate, "commission fill rate"))) * f.qty;
      f.fee = static_cast<std::int64_t>(std::min<__int128>(fee, NANO * 1'000'000'000LL));
    } else if (c.commission >= 0 && !row[c.commission].empty()) {
      f.fee = std::abs(env.money(row, c.commission, "commission"));
    }
    env.add(f, row[c.account], row[c.symbol]);
  };
  return r;
}

}  // namespace

void add_rithmic_formats(std::vector<Format>& formats) {
  formats.push_back({"rithmic-orders",
                     COMPLETED,
                     {{"buy/sell"}, {"qty filled"}, {"avg fill price"}, {"order number"}, {"update time ("}},
                     {"commission fill rate"},
                     0,
                     bind_completed,
                     false,
                     true});
}

}  // namespace kovra::platform
