// Sierra Chart's Trade Activity Log, exported with File -> Export: tab
// separated, one row per activity (orders, fills, positions), columns in the
// user's order. Only "Fills" rows count. DateTime is UTC without a suffix.
//
// Fed by some services, FillPrice is the price times a power of ten
// (770825 for MES at 7708.25); the builder finds the power per root from the
// root's price range and tick grid, and the user confirms it.
#include <cmath>

#include "platform/formats.h"
#include "platform/platform.h"

namespace kovra::platform {

namespace {

constexpr std::string_view ACTIVITY = "Sierra Chart Trade Activity Log";

RowReader bind_activity(const Header& h, Env& env) {
  struct Columns {
    int type, time, side, qty, price, symbol, open_close, account, position, high, low;
  } c{};
  c.type = h.need(ACTIVITY, {"ActivityType"});
  c.time = h.need(ACTIVITY, {"DateTime", "transdatetime"});
  c.side = h.need(ACTIVITY, {"BuySell"});
  c.qty = h.need(ACTIVITY, {"FilledQuantity", "quantity"});
  c.price = h.need(ACTIVITY, {"FillPrice"});
  c.symbol = h.need(ACTIVITY, {"Symbol"});
  c.open_close = h.find({"openclose"});
  c.account = h.find({"tradeaccount"});
  c.high = h.find({"highduringposition"});
  c.low = h.find({"lowduringposition"});
  RowReader r;
  r.account_column = c.account;
  r.contract_column = c.symbol;
  r.row = [c, &env](const Row& row) {
    if (lower(row[c.type]) != "fills") return;
    Fill f;
    f.line = row.line;
    f.seq = row.line;
    f.side = env.side(row, c.side, "side");
    f.qty = env.quantity(row, c.qty, "filled quantity");
    f.price = env.price(row, c.price, "fill price");
    f.time_ms = env.time(row, c.time, "time", DateOrder::month_first, "UTC", &f.wall);
    f.hint = hint_of(row[c.open_close]);
    if (c.high >= 0 && c.low >= 0 && !trim(row[c.high]).empty() && !trim(row[c.low]).empty()) {
      f.high = env.price(row, c.high, "high during position");
      f.low = env.price(row, c.low, "low during position");
    }
    env.add(f, row[c.account], row[c.symbol]);
  };
  return r;
}

}  // namespace

void add_sierra_formats(std::vector<Format>& formats) {
  formats.push_back({"sierra-activity",
                     ACTIVITY,
                     {{"activitytype"}, {"fillprice"}, {"filledquantity"}, {"buysell"}},
                     {"openclose", "symbol"},
                     '\t',
                     bind_activity,
                     false,
                     false,
                     true});
}

}  // namespace kovra::platform
