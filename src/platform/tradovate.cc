// Tradovate's downloads. Fills (the best source: one row per fill, with a UTC
// "_timestamp"), Orders (one row per order of any status; filled ones at
// their average price), Performance and Position History (FIFO lot pairs,
// gross P&L, times in the zone the user's screen was set to).
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/formats.h"
#include "platform/platform.h"

namespace kovra::platform {

namespace {

constexpr std::string_view FILLS = "Tradovate Fills";
constexpr std::string_view ORDERS = "Tradovate Orders";
constexpr std::string_view PERFORMANCE = "Tradovate Performance";
constexpr std::string_view POSITIONS = "Tradovate Position History";

// Turns each row into one Fill and leaves the grouping by account and contract to env.add. The
// quantity and price columns go by either of two names, and need takes whichever the header has.
RowReader bind_fills(const Header& h, Env& env) {
  struct Columns {
    int time, action, side, qty, price, contract, account, commission, tick;
  } c{};
  c.tick = h.find({"_ticksize"});
  c.time = h.need(FILLS, {"_timestamp"});
  c.action = h.need(FILLS, {"_action"});
  c.side = h.find({"b/s"});
  c.qty = h.need(FILLS, {"_qty", "quantity"});
  c.price = h.need(FILLS, {"_price", "price"});
  c.contract = h.need(FILLS, {"Contract"});
  c.account = h.find({"account", "_accountid"});
  c.commission = h.find({"commission"});
  RowReader r;
  r.account_column = c.account;
  r.contract_column = c.contract;
  r.row = [c, &env](const Row& row) {
    Fill f;
    f.line = row.line;
    f.seq = row.line;
    std::string_view action = row[c.action];
    // The action code decides first: "0" gives 1 (buy) and "1" gives -1 (sell). Any other text
    // falls through to the B/S column, and a side of 0 after that means neither could be read, so
    // the row is refused below instead of being counted with no direction.
    f.side = action == "0" ? 1 : action == "1" ? -1 : side_of(row[c.side]);
    if (f.side == 0) throw RowError("The action " + quoted(action) + " is neither 0 (buy) nor 1 (sell).");
    f.qty = env.quantity(row, c.qty, "quantity");
    f.price = env.price(row, c.price, "price");
    f.time_ms = env.time(row, c.time, "time", DateOrder::month_first, "", &f.wall);
    // A missing column or an empty cell leaves the fee at its default, which is not the same as
    // setting it to zero. The sign is dropped because a commission is a cost whether it is written
    // as 0.52 or -0.52.
    if (c.commission >= 0 && !row[c.commission].empty()) f.fee = std::abs(env.money(row, c.commission, "commission"));
    env.add(f, row[c.account], row[c.contract]);
    // The check reads f.group, which nothing in this lambda sets but env.add can, so it has to
    // come after that call.
    env.check_tick(row, c.tick, f.group);
  };
  return r;
}

RowReader bind_orders(const Header& h, Env& env) {
  struct Columns {
    int status, side, contract, qty, price, time, fallback_time, account, tick;
  } c{};
  c.tick = h.find({"_ticksize"});
  c.status = h.need(ORDERS, {"Status"});
  c.side = h.need(ORDERS, {"B/S"});
  c.contract = h.need(ORDERS, {"Contract"});
  c.qty = h.need(ORDERS, {"filledQty", "filled qty"});
  c.price = h.need(ORDERS, {"avgPrice", "avg fill price"});
  c.time = h.find({"fill time"});
  c.fallback_time = h.find({"timestamp"});
  // Either time column is enough. When both are absent, need is called just to report the missing
  // one under the name the user knows, Fill Time.
  if (c.time < 0 && c.fallback_time < 0) h.need(ORDERS, {"Fill Time"});
  c.account = h.find({"account"});
  RowReader r;
  r.account_column = c.account;
  r.contract_column = c.contract;
  r.row = [c, &env](const Row& row) {
    // Status and filled quantity are looked at together before anything is parsed, so an order
    // without a fill never reaches the price and time readers, which could stumble over its blank
    // cells.
    if (!order_has_fill(row[c.status], row[c.qty])) return;
    Fill f;
    f.line = row.line;
    f.seq = row.line;
    f.side = env.side(row, c.side, "side");
    f.qty = env.quantity(row, c.qty, "filled quantity");
    f.price = env.price(row, c.price, "average price");
    // The choice is made per row, not per file: a row with an empty fill time uses the timestamp
    // column even if the rows around it have a fill time.
    int time = c.time >= 0 && !row[c.time].empty() ? c.time : c.fallback_time;
    f.time_ms = env.time(row, time, "fill time", DateOrder::month_first, "", &f.wall);
    env.add(f, row[c.account], row[c.contract]);
    env.check_tick(row, c.tick, f.group);
  };
  return r;
}

// Performance and Position History: one row per FIFO pair of a buy and a
// sell fill; the side filled first is the entry. A fill split over several
// pairs (a scale-out repeats the entry's fill id, a scale-in the exit's)
// comes back together in the builder, which turns the rows into fills again.
struct PairColumns {
  // These have no default, so value-initialisation makes them 0, which is a real column number.
  // Each binder therefore has to assign all of them, while the position columns below start at -1,
  // meaning absent.
  int contract, qty, buy_price, sell_price, pnl, bought, sold, account, tick;
  // Position History only: every row repeats its position's net size, and a
  // position still open has a row without a pair.
  int position = -1, net_pos = -1, net_price = -1, timestamp = -1;
};

// What Position History says of each position still open, by position id.
struct OpenRow {
  // Stays -1 unless env.group gives the position a group; finish passes over a negative one.
  int group = -1;
  std::int64_t net = 0, price = 0, since_ms = 0;
};

// Works in two stages. The row function adds each pair to the builder at once but only notes open
// positions, and finish hands those over at the end. Performance leaves net_pos at -1, which skips
// the open-position part, so both exports share the rest.
RowReader bind_pairs(const PairColumns& c, Env& env) {
  RowReader r;
  // Both lambdas hold this map through a shared pointer, so they see the same positions and the
  // map lives on after this function returns.
  auto open = std::make_shared<std::map<std::string, OpenRow, std::less<>>>();
  r.row = [c, &env, open](const Row& row) {
    if (c.net_pos >= 0 && !row[c.net_pos].empty()) {
      auto net = parse_quantity(row[c.net_pos], env.decimal_comma);
      if (!net) throw RowError("The net position " + quoted(row[c.net_pos]) + " is not a whole number of contracts.");
      std::string id(row[c.position]);
      if (*net == 0) {
        // The last row of a position id wins. If id 7 appears with a net of 2 and later with 0,
        // the entry is erased and finish reports nothing open for it; a later nonzero net
        // overwrites the earlier one.
        open->erase(id);
      } else {
        OpenRow o;
        o.net = *net;
        o.price = env.price(row, c.net_price, "net price");
        // The position's own timestamp is preferred; the bought time stands in when that column is
        // missing or its cell is empty.
        int since = c.timestamp >= 0 && !row[c.timestamp].empty() ? c.timestamp : c.bought;
        o.since_ms = env.time(row, since, "timestamp", DateOrder::month_first);
        o.group = env.group(std::string(row[c.account]), row[c.contract], o.since_ms);
        (*open)[id] = o;
      }
      // The row of an open position that has no pair yet.
      if (row[c.qty].empty()) return;
    }
    TradeRow t;
    t.line = row.line;
    t.seq = row.line;
    t.qty = env.quantity(row, c.qty, "quantity");
    std::int64_t buy = env.price(row, c.buy_price, "buy price");
    std::int64_t sell = env.price(row, c.sell_price, "sell price");
    std::int16_t bought_wall = NO_WALL, sold_wall = NO_WALL;
    std::int64_t bought = env.time(row, c.bought, "bought time", DateOrder::month_first, "", &bought_wall);
    std::int64_t sold = env.time(row, c.sold, "sold time", DateOrder::month_first, "", &sold_wall);
    // Only a sale strictly before the purchase makes a short; equal times count as long. Sold at
    // 103 at 10:00 and bought at 100 at 10:05 gives direction -1, entry 103 at 10:00 and exit 100
    // at 10:05. Price, instant and wall offset below must all follow this one choice, or the entry
    // would mix both sides.
    t.direction = sold < bought ? -1 : 1;
    t.entry_price = t.direction > 0 ? buy : sell;
    t.exit_price = t.direction > 0 ? sell : buy;
    t.entry_ms = t.direction > 0 ? bought : sold;
    t.exit_ms = t.direction > 0 ? sold : bought;
    t.entry_wall = t.direction > 0 ? bought_wall : sold_wall;
    t.exit_wall = t.direction > 0 ? sold_wall : bought_wall;
    if (c.pnl >= 0 && !row[c.pnl].empty()) t.stated_gross = env.money(row, c.pnl, "P&L");
    t.group = env.group(std::string(row[c.account]), row[c.contract], t.entry_ms);
    env.check_tick(row, c.tick, t.group);
    if (t.group >= 0) env.builder.add(t);
  };
  r.finish = [open, &env] {
    // Open positions wait until here because any later row may still replace or erase them.
    for (const auto& [id, o] : *open)
      if (o.group >= 0) env.builder.add_open(o.group, o.net, o.price, o.since_ms);
  };
  return r;
}

RowReader bind_performance(const Header& h, Env& env) {
  PairColumns c{};
  c.contract = h.need(PERFORMANCE, {"symbol"});
  c.qty = h.need(PERFORMANCE, {"qty"});
  c.buy_price = h.need(PERFORMANCE, {"buyPrice"});
  c.sell_price = h.need(PERFORMANCE, {"sellPrice"});
  c.pnl = h.find({"pnl"});
  c.bought = h.need(PERFORMANCE, {"boughtTimestamp"});
  c.sold = h.need(PERFORMANCE, {"soldTimestamp"});
  c.account = h.find({"account"});
  c.tick = h.find({"_ticksize"});
  return bind_pairs(c, env);
}

RowReader bind_positions(const Header& h, Env& env) {
  PairColumns c{};
  c.contract = h.need(POSITIONS, {"Contract"});
  c.qty = h.need(POSITIONS, {"Paired Qty"});
  c.buy_price = h.need(POSITIONS, {"Buy Price"});
  c.sell_price = h.need(POSITIONS, {"Sell Price"});
  c.pnl = h.find({"p/l"});
  c.bought = h.need(POSITIONS, {"Bought Timestamp"});
  c.sold = h.need(POSITIONS, {"Sold Timestamp"});
  c.account = h.find({"account"});
  c.tick = h.find({"_ticksize"});
  c.position = h.find({"position id"});
  c.net_pos = h.find({"net pos"});
  c.net_price = h.find({"net price"});
  c.timestamp = h.find({"timestamp"});
  // Net Price is optional on its own, but a row with a nonzero net position reads its price from
  // there. A file that has Net Pos must therefore have it too, and this settles it at the header,
  // not halfway through the rows.
  if (c.net_pos >= 0) c.net_price = h.need(POSITIONS, {"Net Price"});
  return bind_pairs(c, env);
}

}  // namespace

void add_tradovate_formats(std::vector<Format>& formats) {
  formats.push_back({"tradovate-fills",
                     FILLS,
                     {{"_id"}, {"_orderid"}, {"_timestamp"}, {"_tradedate"}, {"_action"}},
                     {"commission"},
                     0,
                     bind_fills});
  formats.push_back({"tradovate-orders",
                     ORDERS,
                     {{"orderid"}, {"b/s"}, {"contract"}, {"avgprice"}, {"filledqty"}, {"status"}},
                     {},
                     0,
                     bind_orders,
                     false,
                     true});
  formats.push_back({"tradovate-performance",
                     PERFORMANCE,
                     {{"buyfillid"}, {"sellfillid"}, {"boughttimestamp"}, {"soldtimestamp"}, {"pnl"}},
                     {},
                     0,
                     bind_performance,
                     true});
  // The names keep their spaces ("buy fill id"), which tells this header from the run-together
  // "buyfillid" of Performance, though both end up in bind_pairs.
  formats.push_back({"tradovate-position-history",
                     POSITIONS,
                     {{"position id"}, {"pair id"}, {"buy fill id"}, {"sell fill id"}, {"paired qty"}},
                     {},
                     0,
                     bind_positions,
                     true});
}

}  // namespace kovra::platform
