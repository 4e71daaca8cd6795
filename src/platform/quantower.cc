// Quantower's Trades history export: one row per fill, newest first, with a
// signed Quantity (negative sells), the platform's gross and net P/L, and a
// Fee whose sign varies between builds (a cost either way).
#include <cstdlib>

#include "platform/formats.h"
#include "platform/platform.h"

namespace kovra::platform {

namespace {

constexpr std::string_view HISTORY = "Quantower Trades history";

RowReader bind_history(const Header& h, Env& env) {
  struct Columns {
    int account, time, symbol, type, side, qty, price, fee;
  } c{};
  c.account = h.find({"account"});
  c.time = h.need(HISTORY, {"Date/Time"});
  c.symbol = h.need(HISTORY, {"Symbol"});
  c.type = h.find({"symbol type"});
  c.side = h.find({"side"});
  c.qty = h.need(HISTORY, {"Quantity"});
  c.price = h.need(HISTORY, {"Price"});
  c.fee = h.find({"fee"});
  RowReader r;
  r.account_column = c.account;
  r.contract_column = c.symbol;
  r.row = [c, &env](const Row& row) {
    if (c.type >= 0 && !row[c.type].empty() && lower(row[c.type]).find("future") == std::string::npos) return;
    Fill f;
    f.line = row.line;
    // Newest first: of fills at one instant, the lower line came later.
    f.seq = -row.line;
    f.qty = env.signed_quantity(row, c.qty, c.side, f.side);
    f.price = env.price(row, c.price, "price");
    f.time_ms =
        env.time(row, c.time, "time", env.decimal_comma ? DateOrder::day_first : DateOrder::month_first, "", &f.wall);
    if (c.fee >= 0 && !row[c.fee].empty()) f.fee = std::abs(env.money(row, c.fee, "fee"));
    env.add(f, row[c.account], row[c.symbol]);
  };
  return r;
}

}  // namespace

void add_quantower_formats(std::vector<Format>& formats) {
  formats.push_back({"quantower-trades",
                     HISTORY,
                     {{"date/time"}, {"symbol type"}, {"gross p/l"}, {"fee"}, {"net p/l"}},
                     {"trade id"},
                     0,
                     bind_history});
}

}  // namespace kovra::platform
