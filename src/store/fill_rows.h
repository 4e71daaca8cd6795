// The fills of imported trades as rows, and the fingerprints of imported
// trades that are no longer trades of their own (deleted by the user, or
// merged into another). Fills are what a trade is derived from: the import
// writes them, split, merge and re-pricing derive the trades from them
// again. Trades entered by hand, and trades imported before fills were
// kept, have none.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace kovra {

struct FillRow {
  std::string id, trade_id, account_id;
  std::string import_id;  // one identifier per platform import
  std::string platform;   // the file's format, "tradovate-fills"
  std::string platform_account;
  std::string instrument;  // root, "MNQ"
  std::string contract;    // month code, "M6"
  int side = 0;            // +1 buy, -1 sell
  std::int64_t quantity = 0;
  double price = 0;
  std::int64_t time_ms = 0;  // UTC
  std::string file_time;     // the time as the file's own clock reads it
  double fees = 0;
  bool fees_from_file = false;  // else charged from the account's fee profile
  // The file's line; 0 for a fill a split made: the position carried over
  // from one trade to the next, at the price of the fill it was cut after.
  int line = 0;
  std::int64_t seq = 0;  // order among fills of one instant

  bool carried() const { return line == 0; }
};

// "2026-06-10T13:31:00.083Z" of an instant, and back.
std::string utc_text(std::int64_t ms);
std::optional<std::int64_t> parse_utc_text(const std::string& text);

// The row of one part of a round trip's fills (time text from the file's
// clock where it states no zone).
FillRow fill_row_of(const platform::RoundTrip& trip, const platform::TripFill& fill);
// The builder's view of a stored fill.
platform::TripFill trip_fill_of(const FillRow& row);

// Inserts fills with one prepared statement, for the import's many rows.
class FillWriter {
 public:
  explicit FillWriter(SQLite::Database& db);
  void write(const FillRow& row);

 private:
  SQLite::Statement insert_;
};

// A trade's fills in the order they happened: by time, then by `seq`.
std::vector<FillRow> load_fills(SQLite::Database& db, const std::string& trade_id);
void move_fill(SQLite::Database& db, const std::string& fill_id, const std::string& trade_id);
void delete_fill(SQLite::Database& db, const std::string& fill_id);
void set_fill_fees(SQLite::Database& db, const std::string& fill_id, double fees);
bool trade_has_fills(SQLite::Database& db, const std::string& trade_id);

// An imported trade's excursions in money (its file's MAE, MFE and ETD).
struct Excursions {
  double mae = 0, mfe = 0, etd = 0;
};
void save_excursions(SQLite::Database& db, const std::string& trade_id, const Excursions& excursions);
std::optional<Excursions> load_excursions(SQLite::Database& db, const std::string& trade_id);
// A trade derived again (split, merged) is not the trade they describe.
void forget_excursions(SQLite::Database& db, const std::string& trade_id);

// The gross P&L and fees of every imported trade, by trade id, as its
// import record states them (for the listing).
struct ImportedMoney {
  double gross_pnl = 0, fees = 0;
};
std::unordered_map<std::string, ImportedMoney> imported_money(SQLite::Database& db);

// What the journal knows of a fingerprint in an account.
enum class Fingerprint { unknown, stored, merged, deleted };

// Looks fingerprints up with prepared statements, for the many of a file.
class FingerprintLookup {
 public:
  FingerprintLookup(SQLite::Database& db, const std::string& account_id);
  Fingerprint find(const std::string& fingerprint);

 private:
  std::string account_id_;
  SQLite::Statement stored_, retired_;
};

// Called before an imported trade is deleted: its fingerprint, and those of
// trades merged into it, are kept as deleted, so the file's next import
// does not bring it back unasked.
void remember_deleted_import(SQLite::Database& db, const std::string& trade_id);
// Called before a trade merged into `into_trade_id` is deleted: its
// fingerprint (and those merged into it) then name that trade, so a
// re-import finds them as already in the journal.
void remember_merged_import(SQLite::Database& db, const std::string& trade_id, const std::string& into_trade_id);
// Forgets a deleted fingerprint, for a trade brought back.
void forget_deleted_import(SQLite::Database& db, const std::string& account_id, const std::string& fingerprint);

}  // namespace kovra
