// TopstepX (ProjectX) exports, one account per file. Trades: one row per
// closed piece of a position with gross PnL, fees and (in the current
// 13-column form) commissions. Orders: one row per order, the fill price in
// ExecutePrice. Times carry their offset ("05/07/2024 14:24:11 +00:00").
#include <cstdlib>

#include "platform/formats.h"
#include "platform/platform.h"

namespace kovra::platform {

namespace {

constexpr std::string_view TRADES = "TopstepX Trades";
constexpr std::string_view ORDERS = "TopstepX Orders";

// Column numbers are looked up once from the header and copied into the row lambda, which then
// runs for each row. It holds env by reference, so env has to outlive the returned reader. Columns
// fetched with find may be missing and then carry a negative number.
RowReader bind_trades(const Header& h, Env& env) {
  struct Columns {
    int contract, entered, exited, entry, exit, fees, pnl, size, type, commissions, account;
  } c{};
  c.contract = h.need(TRADES, {"ContractName"});
  c.entered = h.need(TRADES, {"EnteredAt"});
  c.exited = h.need(TRADES, {"ExitedAt"});
  c.entry = h.need(TRADES, {"EntryPrice"});
  c.exit = h.need(TRADES, {"ExitPrice"});
  c.fees = h.find({"fees"});
  c.pnl = h.find({"pnl"});
  c.size = h.need(TRADES, {"Size"});
  c.type = h.need(TRADES, {"Type"});
  c.commissions = h.find({"commissions"});
  c.account = h.find({"accountname", "account"});
  RowReader r;
  r.row = [c, &env](const Row& row) {
    TradeRow t;
    t.line = row.line;
    t.seq = row.line;
    t.direction = env.side(row, c.type, "type");
    t.qty = env.quantity(row, c.size, "size");
    t.entry_price = env.price(row, c.entry, "entry price");
    t.exit_price = env.price(row, c.exit, "exit price");
    t.entry_ms = env.time(row, c.entered, "entry time", DateOrder::month_first, "", &t.entry_wall);
    t.exit_ms = env.time(row, c.exited, "exit time", DateOrder::month_first, "", &t.exit_wall);
    // Net = PnL - Fees - Commissions: both are costs whatever their sign.
    if (c.fees >= 0 || c.commissions >= 0) {
      // The fee starts at zero only when the file has a cost column; without one t.fee keeps its
      // default, so "no costs given" stays distinct from "costs of zero". Fees of 1.48 and
      // commissions of -0.50 add up to 1.98. With just one of the two columns present, the other
      // lookup relies on row[] giving empty text for a negative column.
      t.fee = 0;
      if (!row[c.fees].empty()) t.fee += std::abs(env.money(row, c.fees, "fees"));
      if (!row[c.commissions].empty()) t.fee += std::abs(env.money(row, c.commissions, "commissions"));
    }
    if (!row[c.pnl].empty()) t.stated_gross = env.money(row, c.pnl, "PnL");
    // A negative group means the row belongs to no group, and the trade is then not handed to the
    // builder.
    t.group = env.group(std::string(row[c.account]), row[c.contract], t.entry_ms);
    if (t.group >= 0) env.builder.add(t);
  };
  return r;
}

RowReader bind_orders(const Header& h, Env& env) {
  struct Columns {
    int account, contract, status, size, side, created, filled, price, disposition;
  } c{};
  c.account = h.find({"accountname"});
  c.contract = h.need(ORDERS, {"ContractName"});
  c.status = h.need(ORDERS, {"Status"});
  c.size = h.need(ORDERS, {"Size"});
  c.side = h.need(ORDERS, {"Side"});
  c.created = h.find({"createdat"});
  c.filled = h.need(ORDERS, {"FilledAt"});
  c.price = h.need(ORDERS, {"ExecutePrice"});
  c.disposition = h.find({"positiondisposition"});
  RowReader r;
  r.account_column = c.account;
  r.contract_column = c.contract;
  r.row = [c, &env](const Row& row) {
    // The status is compared in lower case, so "Filled" and "FILLED" both pass. Other orders leave
    // here, before their price and time, which may well be empty, are parsed.
    if (lower(row[c.status]) != "filled") return;
    Fill f;
    f.line = row.line;
    f.seq = row.line;
    f.side = env.side(row, c.side, "side");
    f.qty = env.quantity(row, c.size, "size");
    f.price = env.price(row, c.price, "execute price");
    // An empty FilledAt falls back to the creation time, if the file has that column. Otherwise
    // env.time gets the FilledAt cell as it is, empty or not.
    f.time_ms = env.time(row, row[c.filled].empty() && c.created >= 0 ? c.created : c.filled, "fill time",
                         DateOrder::month_first, "", &f.wall);
    f.hint = hint_of(row[c.disposition]);
    env.add(f, row[c.account], row[c.contract]);
  };
  return r;
}

}  // namespace

void add_topstepx_formats(std::vector<Format>& formats) {
  // The commissions column stands apart from the five names before it, and bind_trades looks it up
  // with find, so a file without it still binds.
  formats.push_back({"topstepx-trades",
                     TRADES,
                     {{"contractname"}, {"enteredat"}, {"exitedat"}, {"entryprice"}, {"tradeday"}},
                     {"commissions"},
                     0,
                     bind_trades,
                     true,
                     true});
  formats.push_back({"topstepx-orders",
                     ORDERS,
                     {{"accountname"}, {"contractname"}, {"side"}, {"positiondisposition"}, {"executeprice"}},
                     {},
                     0,
                     bind_orders,
                     false,
                     true});
}

}  // namespace kovra::platform
