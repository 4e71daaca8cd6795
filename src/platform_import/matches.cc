#include "platform_import/matches.h"

#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "store/fill_rows.h"

namespace kovra {

namespace {

// Instants a minute apart still describe one trade: exports round or cut
// times to the second or the minute differently.
constexpr std::int64_t NEAR_SECONDS = 60;

}  // namespace

std::vector<Match> match_stored(SQLite::Database& db, const platform::ReadResult& result, const JournalTables& tables) {
  std::vector<Match> out(result.trades.size(), Match::none);
  // The span of instants each account holds: most files are new, and their
  // trades need no look for one stored near them.
  SQLite::Statement span(db, "SELECT MIN(entry_utc), MAX(entry_utc) FROM imported_trades WHERE account_id = ?");
  std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> spans;
  SQLite::Statement near(db,
                         "SELECT r.trade_id, r.entry_utc, r.exit_utc, t.entry_price, t.exit_price, t.pnl "
                         "FROM imported_trades r JOIN trades t ON t.id = r.trade_id "
                         "WHERE r.account_id = ? AND r.entry_utc BETWEEN ? AND ? AND t.instrument = ? "
                         "AND r.contract = ? AND t.direction = ? AND t.contracts = ?");
  // Fingerprints stored, merged into another trade or deleted after import.
  std::unordered_map<std::string, std::unique_ptr<FingerprintLookup>> retired;
  std::unordered_set<std::string> used;
  std::unordered_set<std::string_view> seen;
  seen.reserve(result.trades.size());
  for (std::size_t i = 0; i < result.trades.size(); ++i) {
    const platform::RoundTrip& t = result.trades[i];
    if (!seen.insert(t.fingerprint).second) {
      out[i] = Match::exact;
      continue;
    }
    const std::string& account = tables.routing.journal_account(t.account);
    if (account.empty()) continue;  // an account made by this import
    auto& lookup = retired[account];
    if (!lookup) lookup = std::make_unique<FingerprintLookup>(db, account);
    if (Fingerprint state = lookup->find(t.fingerprint); state != Fingerprint::unknown) {
      out[i] = state == Fingerprint::deleted ? Match::deleted : Match::exact;
      continue;
    }
    auto known = spans.find(account);
    if (known == spans.end()) {
      span.reset();
      span.bind(1, account);
      span.executeStep();
      std::pair<std::int64_t, std::int64_t> range{1, 0};  // empty
      if (!span.getColumn(0).isNull()) range = {span.getColumn(0).getInt64(), span.getColumn(1).getInt64()};
      known = spans.emplace(account, range).first;
    }
    if (t.entry_epoch + NEAR_SECONDS < known->second.first || t.entry_epoch - NEAR_SECONDS > known->second.second)
      continue;
    double tick = 0;
    if (auto it = tables.instruments.find(t.instrument); it != tables.instruments.end()) tick = it->second.tick_size;
    near.reset();
    near.bind(1, account);
    near.bind(2, t.entry_epoch - NEAR_SECONDS);
    near.bind(3, t.entry_epoch + NEAR_SECONDS);
    near.bind(4, t.instrument);
    near.bind(5, t.contract);
    near.bind(6, t.direction);
    near.bind(7, static_cast<std::int64_t>(std::llround(t.contracts)));
    Match best = Match::none;
    std::string best_id;
    while (near.executeStep() && best != Match::exact) {
      std::string id = near.getColumn(0).getString();
      if (used.contains(id)) continue;
      std::int64_t entry = near.getColumn(1).getInt64(), exit = near.getColumn(2).getInt64();
      if (std::llabs(exit - t.exit_epoch) > NEAR_SECONDS) continue;
      // Prices to the tick: averages of the same fills agree far closer
      // than half a tick whatever the export.
      auto same_price = [tick](double a, double b) { return std::fabs(a - b) < (tick > 0 ? tick / 2 : 1e-9); };
      if (!same_price(near.getColumn(3).getDouble(), t.entry_price) ||
          !same_price(near.getColumn(4).getDouble(), t.exit_price))
        continue;
      bool exact = std::llabs(entry - t.entry_epoch) <= 1 && std::llabs(exit - t.exit_epoch) <= 1 &&
                   std::llround(near.getColumn(5).getDouble() * 100) == std::llround(t.pnl * 100);
      best = exact ? Match::exact : Match::probable;
      best_id = std::move(id);
    }
    if (best != Match::none) used.insert(best_id);
    out[i] = best;
  }
  return out;
}

}  // namespace kovra
