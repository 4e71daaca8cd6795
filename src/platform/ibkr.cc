// Interactive Brokers' Flex Query of trade confirmations, as CSV with column
// headers: the fields the user ticked, PascalCase, every cell quoted. Only
// futures executions count. Quantity is signed; IBCommission is negative.
// Times read "20260105;100000" or "2026-01-05;10:00:00 EST".
#include <cmath>
#include <cstdlib>

#include "platform/formats.h"
#include "platform/platform.h"

namespace kovra::platform {

namespace {

constexpr std::string_view FLEX = "Interactive Brokers Flex Query";

RowReader bind_flex(const Header& h, Env& env) {
  struct Columns {
    int account, asset, symbol, underlying, multiplier, time, side, qty, price, commission, open_close, level;
  } c{};
  c.account = h.find({"clientaccountid", "accountid"});
  c.asset = h.find({"assetclass"});
  c.symbol = h.need(FLEX, {"Symbol"});
  c.underlying = h.find({"underlyingsymbol"});
  c.multiplier = h.find({"multiplier"});
  c.time = h.need(FLEX, {"DateTime", "date/time", "tradedate"});
  c.side = h.need(FLEX, {"Buy/Sell"});
  c.qty = h.need(FLEX, {"Quantity"});
  c.price = h.need(FLEX, {"TradePrice", "price"});
  c.commission = h.find({"ibcommission", "commission"});
  c.open_close = h.find({"open/closeindicator"});
  c.level = h.find({"levelofdetail"});
  RowReader r;
  r.account_column = c.account;
  r.contract_column = c.symbol;
  r.row = [c, &env](const Row& row) {
    if (c.asset >= 0 && lower(row[c.asset]) != "fut") return;
    if (c.level >= 0 && !row[c.level].empty() && lower(row[c.level]) != "execution") return;
    Fill f;
    f.line = row.line;
    f.seq = row.line;
    f.qty = env.signed_quantity(row, c.qty, c.side, f.side);
    f.price = env.price(row, c.price, "trade price");
    f.time_ms = env.time(row, c.time, "time", DateOrder::month_first, "", &f.wall);
    if (c.commission >= 0 && !row[c.commission].empty()) f.fee = std::abs(env.money(row, c.commission, "commission"));
    f.hint = hint_of(row[c.open_close]);
    // "CLH4" names the contract; UnderlyingSymbol ("CL") is the root when
    // the symbol's own reading disagrees.
    auto contract = parse_contract(row[c.symbol], f.time_ms);
    if (!contract) throw RowError("The symbol " + quoted(row[c.symbol]) + " is not a futures contract name.");
    if (std::string underlying(trim(row[c.underlying])); !underlying.empty()) contract->root = underlying;
    f.group = env.builder.group(std::string(row[c.account]), *contract);
    if (env.builder.known(f.group) && c.multiplier >= 0 && !row[c.multiplier].empty()) {
      auto multiplier = parse_amount(row[c.multiplier], env.decimal_comma);
      double table = env.builder.point_value(f.group);
      if (multiplier && std::fabs(static_cast<double>(*multiplier) / NANO - table) > 1e-9 * table) {
        // A note on the file's own figures, not an unreadable line.
        env.builder.warn_stated_once("multiplier:" + contract->root, row.line,
                                     "The file states a multiplier of " + quoted(row[c.multiplier]) + " for " +
                                         contract->root + "; the instrument table's point value is used.");
      }
    }
    env.builder.add(f);
  };
  return r;
}

}  // namespace

void add_ibkr_formats(std::vector<Format>& formats) {
  formats.push_back({"ibkr-flex",
                     FLEX,
                     {{"buy/sell"}, {"quantity"}, {"assetclass", "clientaccountid"}, {"ibcommission", "commission"}},
                     {"ibexecid", "levelofdetail", "underlyingsymbol"},
                     0,
                     bind_flex});
}

}  // namespace kovra::platform
