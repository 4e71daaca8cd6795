/*
 * Rebuilds an imported trade from its stored fills and writes the result back in two places.
 * derive_trip turns the fill rows into the builder's parts, adds the instrument's current figures
 * and has platform::Builder make one round trip of them. write_derived_trade puts that trip over
 * the trade's row and its import record, and derived_trade_json reads the two back joined.
 * derive_trip can come back with nothing, so its result has to be tested before the write.
 */
#include "store/fill_trades.h"

#include <cmath>

#include "platform/builder.h"
#include "platform/text.h"
#include "store/store.h"

namespace kovra {

std::optional<platform::Instrument> load_instrument(SQLite::Database& db, const std::string& root) {
  SQLite::Statement q(db, "SELECT root, name, tick_size, point_value, currency FROM instruments WHERE root = ?");
  q.bind(1, root);
  if (!q.executeStep()) return std::nullopt;
  return platform::Instrument{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(),
                              q.getColumn(3).getDouble(), q.getColumn(4).getString()};
}

// The first fill speaks for the whole list: its platform, account, root and contract label the
// trip, and its root picks the instrument. Nothing here compares the other fills with it, so the
// list must hold one contract only.
std::optional<platform::RoundTrip> derive_trip(SQLite::Database& db, const std::vector<FillRow>& fills) {
  if (fills.empty()) return std::nullopt;
  const FillRow& first = fills.front();
  auto instrument = load_instrument(db, first.instrument);
  if (!instrument) return std::nullopt;
  std::vector<platform::TripFill> parts;
  parts.reserve(fills.size());
  for (const FillRow& f : fills) parts.push_back(trip_fill_of(f));
  // Local dates and times are those of the computer, as at the import.
  platform::Clock clock("");
  return platform::Builder::rebuild(first.platform, first.platform_account, first.instrument, first.contract,
                                    *instrument, parts, clock);
}

void write_derived_trade(SQLite::Database& db, const std::string& trade_id, const platform::RoundTrip& t) {
  // SQLite evaluates every right-hand side against the row as it was, so `pnl` in the CASE is
  // still the old figure although the same statement sets it. A 'win' at 50 that becomes -20 turns
  // into 'loss'; a 'breakeven' the user put on that 50 does not match 'win' and stays.
  SQLite::Statement trade(db,
                          "UPDATE trades SET date = ?2, time = ?3, direction = ?4, entry_price = ?5, exit_price = ?6, "
                          "contracts = ?7, outcome = CASE WHEN outcome = (CASE WHEN pnl > 0 THEN 'win' WHEN pnl < 0 "
                          "THEN 'loss' ELSE 'breakeven' END) THEN (CASE WHEN ?1 > 0 THEN 'win' WHEN ?1 < 0 THEN "
                          "'loss' ELSE 'breakeven' END) ELSE outcome END, pnl = ?1, updated_at = datetime('now') "
                          "WHERE id = ?8");
  trade.bind(1, t.pnl);
  trade.bind(2, t.date);
  trade.bind(3, t.time);
  trade.bind(4, t.direction);
  trade.bind(5, t.entry_price);
  trade.bind(6, t.exit_price);
  trade.bind(7, static_cast<std::int64_t>(std::llround(t.contracts)));
  trade.bind(8, trade_id);
  trade.exec();
  SQLite::Statement record(db,
                           "UPDATE imported_trades SET contract = ?, exit_date = ?, exit_time = ?, gross_pnl = ?, "
                           "fees = ?, peak_contracts = ? WHERE trade_id = ?");
  record.bind(1, t.contract);
  record.bind(2, t.exit_date);
  record.bind(3, t.exit_time);
  record.bind(4, t.gross_pnl);
  record.bind(5, t.fees);
  record.bind(6, static_cast<std::int64_t>(std::llround(t.peak_contracts)));
  record.bind(7, trade_id);
  record.exec();
}

Json derived_trade_json(SQLite::Database& db, const std::string& trade_id) {
  // The LEFT JOIN keeps a trade without an import record, whose record figures then come out null.
  SQLite::Statement q(db,
                      "SELECT t.id, t.account_id, t.date, t.time, t.instrument, t.direction, t.entry_price, "
                      "t.exit_price, t.contracts, t.pnl, t.outcome, t.notes, t.tags, i.contract, i.exit_date, "
                      "i.exit_time, i.gross_pnl, i.fees, i.peak_contracts FROM trades t LEFT JOIN imported_trades i ON "
                      "i.trade_id = t.id "
                      "WHERE t.id = ?");
  q.bind(1, trade_id);
  if (!q.executeStep()) return nullptr;
  return row_to_dict(q);
}

}  // namespace kovra
