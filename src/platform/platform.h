// Reading the trade and fill exports of futures trading platforms into
// round-trip trades. Pure: no database and no HTTP. The caller supplies the
// instrument table and the account's fees through lookups, so the same code
// serves the preview, the import and the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::platform {

// One row of the instrument table: a root symbol and what one point of it is
// worth. Prices are quoted in points; one tick is tick_size points.
struct Instrument {
  std::string root;  // "MNQ"
  std::string name;  // "Micro E-mini Nasdaq-100"
  double tick_size = 0;
  double point_value = 0;  // money per point per contract
  std::string currency = "USD";
};

// The instruments the journal knows before the user adds any.
const std::vector<Instrument>& builtin_instruments();

// nullptr: the root is not in the journal's table (the trade is reported in
// unknown_instruments and not imported).
using InstrumentLookup = std::function<const Instrument*(std::string_view root)>;
// The fee per side per contract for a root, if it has one, of the journal
// account that a file's account (as the file names it) goes to. Used only
// where the file itself states no fees.
using FeeLookup = std::function<std::optional<double>(std::string_view account, std::string_view root)>;

// The prices of a root lie in [low, high] (points) as far as any real trade
// of it goes, with room to spare; nothing for roots the journal has no
// range of (the user's own instruments).
struct PriceRange {
  double low = 0, high = 0;
};
std::optional<PriceRange> known_price_range(std::string_view root);

struct ReadOptions {
  std::string format;       // "" detects the format from the header row
  std::string time_zone;    // IANA zone for files without zone or offset; "" = the computer's
  bool keep_fills = false;  // give each round trip the fills it is made of (the import stores them)
  // Rows of a round-trip file the user agreed to leave out, by line.
  std::set<int> skip_lines;
  // Lines whose prices the user confirmed as written although they lie far
  // outside the root's range or off its tick grid.
  std::set<int> confirmed_lines;
  // The power of ten a file's prices of a root are divided by, as the user
  // chose it; roots not named have theirs found from the file.
  std::map<std::string, std::int64_t, std::less<>> price_scale;
  // "day_first" or "month_first" for slash dates that the file's format
  // leaves to the computer's locale; "" finds it from the file's values.
  std::string day_order;
};

// One execution, or the part of one, that a round trip is made of, as the
// position took it: a fill that reversed a position gives one part to each
// trip, its fees shared by quantity. Prices and money in 1e-9 units.
struct TripFill {
  std::int64_t time_ms = 0;  // UTC
  std::int64_t qty = 0;      // > 0
  std::int64_t price = 0;
  std::int64_t fee = 0;  // this part's share of the fill's fees
  int side = 0;          // +1 buy, -1 sell
  int line = 0;          // the file's line
  bool fee_from_file = false;
  // Minutes the file's own clock lies ahead of UTC where the file states no
  // zone (the zone the user chose), INT16_MIN where the file places the time.
  std::int16_t wall = INT16_MIN;
};

// One round trip, in the journal's terms. Dates "YYYY-MM-DD", times "HH:MM"
// (entry and exit, in the computer's local time), direction "long"/"short".
struct RoundTrip {
  std::string platform;    // the detected format's name, e.g. "tradovate-fills"
  std::string account;     // the platform's account name, "" where the file has none
  std::string instrument;  // root symbol, "MNQ"
  std::string contract;    // contract month code, "H5" ("" where the file has none)
  std::string direction;
  std::string date, time, exit_date, exit_time;
  double contracts = 0;                     // entered over the trade (a scale-in adds)
  double peak_contracts = 0;                // the largest position held
  double entry_price = 0, exit_price = 0;   // volume-weighted averages
  double gross_pnl = 0, fees = 0, pnl = 0;  // pnl = gross_pnl - fees, rounded to the cent
  // Stable over re-imports and overlapping exports: 32 hex digits of a hash
  // of the format, account, root, contract month, direction, entry and exit
  // times (whole seconds; the instant, or the file's wall clock where the
  // user chose the zone, so a re-import in another zone still matches),
  // contracts, average prices, and the occurrence
  // number among trips identical in all these (see builder.h). Two formats
  // of one platform give different fingerprints for the same trade.
  std::string fingerprint;
  // For the entry/exit precision of the instant (seconds), used by the
  // fingerprint and by ordering; not shown.
  std::int64_t entry_epoch = 0, exit_epoch = 0;
  // In time order; only with ReadOptions::keep_fills.
  std::vector<TripFill> fills;
  // How far the trade went against and for the position (maximum adverse
  // and favourable excursion) and how much of the best it gave back by the
  // exit, in money, where the file states them or the prices they come from;
  // negative where it does not.
  double mae = -1, mfe = -1, etd = -1;
};

struct OpenPosition {
  std::string account, instrument, contract, direction;
  double contracts = 0;
  double average_price = 0;
  std::string since_date, since_time;
  bool at_start = false;  // open when the file starts (an exit without its entry)
};

// What a warning is about; the import decides by it, never by the text.
enum class WarningKind : std::uint8_t {
  line,      // a line the reader left out: the file cannot be imported as it is
  stated,    // a figure the file states that the reader does not use as written
  file,      // a note on the file as a whole (line 0)
  left_out,  // a fills file's line not read: its account's contract is left out with it
  skipped,   // a round-trip row the user agreed to leave out
  price,     // prices that need the user's word (far outside the range, off the grid)
};

// A warning: its line and why.
struct Warning {
  int line = 0;  // 1-based line of the file; 0 for the file as a whole
  std::string message;
  WarningKind kind = WarningKind::line;
};

// An account's contract of a fills file that is not imported: a line of it
// could not be read (or its prices need confirming), and without that fill
// every later pair of the contract would be wrong.
struct LeftOut {
  std::string account, instrument, contract;
  int line = 0;
  std::string message;
};

struct ReadResult {
  std::string format;
  std::string format_label;       // as the user knows the export: "NinjaTrader 8 Executions"
  bool zone_stated = false;       // some time of the file states its zone or offset
  std::vector<RoundTrip> trades;  // ordered by entry time, ties in file order
  std::vector<OpenPosition> open_positions;
  std::vector<Warning> warnings;
  std::vector<std::string> unknown_instruments;  // roots not in the table, sorted, unique
  // Round trips of unknown roots, counted with stand-in specifications.
  int unknown_trades = 0;
  std::vector<LeftOut> left_out;
  // Roots whose prices the file writes times a power of ten: the divisor
  // used, and whether the user chose it (else it was found from the file).
  struct Scale {
    std::int64_t divisor = 1;
    bool chosen = false;
  };
  std::map<std::string, Scale, std::less<>> price_scale;
  // How slash dates were read where the locale decides: "day_first",
  // "month_first", or "" where the format fixes it; day_order_guessed when
  // no value settled it (every first field 12 or less).
  std::string day_order;
  bool day_order_guessed = false;
  bool round_trips = false;  // a file of round trips, not fills
};

// A file the journal cannot read at all (empty, binary, no known header, a
// required column missing, ...). what() is the user-facing message.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The formats read_platform_file knows, by their names as in ReadResult::format:
// "ninjatrader-trades", "ninjatrader-executions", "tradovate-fills",
// "tradovate-orders", "tradovate-performance", "tradovate-position-history",
// "rithmic-orders", "topstepx-trades", "topstepx-orders", "sierra-activity",
// "ibkr-flex", "quantower-trades".
const std::vector<std::string>& known_formats();

// Reads the file with memory bounded by a few MB beyond the answer.
ReadResult read_platform_file(const std::filesystem::path& file, const ReadOptions& options,
                              const InstrumentLookup& instruments, const FeeLookup& fees);

}  // namespace kovra::platform
