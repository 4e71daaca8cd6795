// NinjaTrader 8's Trade Performance grids, exported as "Trades" (one row per
// round-trip piece) or "Executions" (one row per fill). US builds write
// commas, "7/28/2026 9:45:17 AM" and "$20.00"; European builds semicolons,
// "27/04/2026 6:05:02" and "0,62 $". Times carry no zone. Every line ends
// with a delimiter, giving an empty last column.
#include <cstdlib>
#include <memory>

#include "platform/formats.h"
#include "platform/platform.h"

namespace kovra::platform {

namespace {

// Turns the rows of two NinjaTrader 8 grids into trade rows or fills for the builder. Once the
// header has matched a format, its bind function resolves column names to indexes and returns
// callbacks that read cells by index. Executions reach the builder row by row. Trades are held in
// state shared by the row and finish callbacks, since whether Profit is net or gross is known only
// after the last row.
constexpr std::string_view TRADES = "NinjaTrader 8 Trades";
constexpr std::string_view EXECUTIONS = "NinjaTrader 8 Executions";

// Looks for $, € or £ (the last two as UTF-8 bytes) anywhere in the cell, because the sign leads
// in "$20.00" and trails in "0,62 $". A bare number or another currency's sign counts as not
// currency.
bool is_currency(std::string_view text) {
  return text.find('$') != std::string_view::npos || text.find("\xe2\x82\xac") != std::string_view::npos ||
         text.find("\xc2\xa3") != std::string_view::npos;
}

// The Profit column is net of commissions in some builds and gross in
// others, and the cumulative column does not settle it. Gross is recomputed
// from the prices anyway, so the file's Profit is compared with both gross
// and net, the file is taken to write whichever most of its rows match, and
// rows that match neither are reported.
struct TradesState {
  // The three vectors run in parallel: index i is the same row in each, so they must grow
  // together.
  std::vector<TradeRow> rows;
  std::vector<std::int64_t> profits;  // 1e-9 units
  std::vector<bool> has_profit;
  bool non_currency = false;
};

RowReader bind_trades(const Header& h, Env& env) {
  struct Columns {
    int instrument, account, position, qty, entry_price, exit_price, entry_time, exit_time, profit, mae, mfe, etd;
    std::vector<int> fees;
  } c{};
  // need() quotes its first alias in the error the user sees, so that one keeps the export's own
  // spelling; matching ignores case.
  c.instrument = h.need(TRADES, {"Instrument", "instrument"});
  c.account = h.find({"account", "compte", "account display name"});
  c.position = h.need(TRADES, {"Market pos.", "pos. marché.", "pos. marché"});
  c.qty = h.need(TRADES, {"Qty", "qté", "quantity"});
  c.entry_price = h.need(TRADES, {"Entry price", "prix d'entrée"});
  c.exit_price = h.need(TRADES, {"Exit price", "prix de sortie"});
  c.entry_time = h.need(TRADES, {"Entry time", "heure d'entrée"});
  c.exit_time = h.need(TRADES, {"Exit time", "heure de sortie"});
  c.profit = h.find({"profit"});
  c.mae = h.find({"mae"});
  c.mfe = h.find({"mfe"});
  c.etd = h.find({"etd"});
  for (std::string_view fee : {"commission", "clearing fee", "exchange fee", "ip fee", "nfa fee"})
    if (int col = h.find({fee}); col >= 0) c.fees.push_back(col);
  // Each reading of the file binds again, so a second pass (buffered, or day first) starts with
  // empty state.
  auto state = std::make_shared<TradesState>();
  RowReader r;
  // The header is captured by reference for the fee column names and must outlive the reader.
  r.row = [c, state, &env, &h](const Row& row) {
    TradeRow t;
    t.line = row.line;
    t.seq = row.line;
    std::string pos = lower(row[c.position]);
    if (pos == "long")
      t.direction = 1;
    else if (pos == "short")
      t.direction = -1;
    else
      throw RowError("The market position " + quoted(row[c.position]) + " is neither Long nor Short.");
    t.qty = env.quantity(row, c.qty, "quantity");
    t.entry_price = env.price(row, c.entry_price, "entry price");
    t.exit_price = env.price(row, c.exit_price, "exit price");
    t.entry_ms = env.time(row, c.entry_time, "entry time", env.slash_order(row, c.entry_time), "", &t.entry_wall);
    t.exit_ms = env.time(row, c.exit_time, "exit time", env.slash_order(row, c.exit_time), "", &t.exit_wall);
    if (!c.fees.empty()) {
      // Signs are dropped and blank cells add nothing: fee cells of $2.00, blank and $0.50 give
      // 2.50.
      t.fee = 0;
      for (int col : c.fees)
        if (!row[col].empty()) t.fee += std::abs(env.money(row, col, h.original(col)));
    }
    // Excursions only in currency: in points or ticks they would need the
    // point value of a display the file does not name.
    if (c.mae >= 0 && c.mfe >= 0 && is_currency(row[c.mae]) && is_currency(row[c.mfe])) {
      // Kept as sizes without sign. ETD is read only when MAE and MFE are both in currency.
      t.mae = std::abs(env.money(row, c.mae, "MAE"));
      t.mfe = std::abs(env.money(row, c.mfe, "MFE"));
      if (c.etd >= 0 && is_currency(row[c.etd])) t.etd = std::abs(env.money(row, c.etd, "ETD"));
    }
    bool has_profit = c.profit >= 0 && is_currency(row[c.profit]);
    std::int64_t profit = has_profit ? env.money(row, c.profit, "profit") : 0;
    // A blank Profit cell is merely absent; only a filled cell without a currency sign triggers
    // the warning in finish.
    if (c.profit >= 0 && !row[c.profit].empty() && !has_profit) state->non_currency = true;
    t.group = env.group(std::string(row[c.account]), row[c.instrument], t.entry_ms);
    // An unknown root is dropped before the pushes, which keeps the vectors the same length.
    if (t.group < 0) return;
    state->rows.push_back(t);
    state->profits.push_back(profit);
    state->has_profit.push_back(has_profit);
  };
  r.finish = [state, &env] {
    std::vector<TradeRow>& rows = state->rows;
    int gross_votes = 0, net_votes = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!state->has_profit[i]) continue;
      std::int64_t profit = nano_to_cents(state->profits[i]);
      std::int64_t gross = env.builder.row_gross_cents(rows[i]);
      std::int64_t net = gross - env.builder.row_fee_cents(rows[i]);
      // Without a fee, gross equals net and the row says nothing about the column, so it does not
      // vote.
      if (gross == net) continue;
      // One cent of rounding is tolerated. With gross 2000 cents and fees of 400, a Profit of 1600
      // votes net and 2000 votes gross; 1800 votes for neither.
      gross_votes += std::abs(profit - gross) <= 1 ? 1 : 0;
      net_votes += std::abs(profit - net) <= 1 ? 1 : 0;
    }
    // A tie, including no votes at all, takes the column as gross.
    bool net = net_votes > gross_votes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!state->has_profit[i]) continue;
      (net ? rows[i].stated_net : rows[i].stated_gross) = state->profits[i];
    }
    for (const TradeRow& t : rows) env.builder.add(t);
    if (state->non_currency) {
      env.builder.warn(
          0, "The Profit column is not in currency (points, ticks or percent): P&L is computed from the prices.");
    }
  };
  return r;
}

RowReader bind_executions(const Header& h, Env& env) {
  struct Columns {
    int instrument, action, qty, price, time, ex, position, commission, account;
  } c{};
  c.instrument = h.need(EXECUTIONS, {"Instrument"});
  c.action = h.need(EXECUTIONS, {"Action"});
  c.qty = h.need(EXECUTIONS, {"Quantity", "qty", "qté"});
  c.price = h.need(EXECUTIONS, {"Price", "prix"});
  c.time = h.need(EXECUTIONS, {"Time", "heure"});
  c.ex = h.find({"e/x"});
  c.position = h.find({"position"});
  c.commission = h.find({"commission"});
  c.account = h.find({"account", "account display name", "compte"});
  RowReader r;
  // These let an unreadable line leave out only its own contract instead of failing the whole
  // import.
  r.account_column = c.account;
  r.contract_column = c.instrument;
  r.row = [c, &env](const Row& row) {
    Fill f;
    f.line = row.line;
    f.seq = row.line;
    f.side = env.side(row, c.action, "action");
    f.qty = env.quantity(row, c.qty, "quantity");
    f.price = env.price(row, c.price, "price");
    f.time_ms = env.time(row, c.time, "time", env.slash_order(row, c.time), "", &f.wall);
    if (c.commission >= 0 && !row[c.commission].empty()) f.fee = std::abs(env.money(row, c.commission, "commission"));
    // Without an E/X column the index is -1, the cell reads as empty and the hint is none.
    f.hint = hint_of(row[c.ex]);
    if (c.position >= 0 && !row[c.position].empty()) {
      // "1 L", "2 S", "-" (flat).
      std::string pos = lower(row[c.position]);
      if (pos == "-") {
        f.has_position = true;
      } else if (pos.size() > 2 && (pos.ends_with(" l") || pos.ends_with(" s"))) {
        // Drops the space and letter, then signs the count: "2 S" gives "2", hence -2. If the
        // count does not parse, the fill is still added, without a position.
        if (auto n = parse_quantity(pos.substr(0, pos.size() - 2), env.decimal_comma)) {
          f.has_position = true;
          f.position_after = static_cast<std::int32_t>(pos.back() == 'l' ? *n : -*n);
        }
      }
    }
    // Needs time_ms set already: the fill's date places a contract name with a one-digit year.
    env.add(f, row[c.account], row[c.instrument]);
  };
  return r;
}

}  // namespace

void add_ninjatrader_formats(std::vector<Format>& formats) {
  // The 0 accepts any delimiter. The flags mark rows as round trips, so the user may skip an
  // unreadable line, and slash dates as following the computer's locale.
  formats.push_back({"ninjatrader-trades",
                     TRADES,
                     {{"trade number"},
                      {"market pos.", "pos. marché.", "pos. marché"},
                      {"entry price", "prix d'entrée"},
                      {"exit price", "prix de sortie"}},
                     {"clearing fee", "exchange fee", "nfa fee"},
                     0,
                     bind_trades,
                     true,
                     false,
                     false,
                     true});
  // All five keys must be present; the optional columns only raise the score against other formats
  // that also match.
  formats.push_back({"ninjatrader-executions",
                     EXECUTIONS,
                     {{"instrument"}, {"action"}, {"e/x"}, {"position"}, {"order id"}},
                     {"commission", "rate", "connection"},
                     0,
                     bind_executions,
                     false,
                     false,
                     false,
                     true});
}

}  // namespace kovra::platform
