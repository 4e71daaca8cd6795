// Fills to round trips. Fill files (and order files, one fill per order at
// its average price) go through a FIFO position per account and contract;
// trades files, whose rows are round trips or pieces of one, are turned back
// into an entry and an exit fill per row and go through the same position,
// so pieces of one position (a scale-out, a scale-in) make one trip.
// All prices and money are integers of 1e-9 units (text.h's NANO).
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

namespace kovra::platform {

// What the file says a fill does, where it says it (NinjaTrader's E/X,
// Sierra's OpenClose, TopstepX's PositionDisposition, IBKR's Open/Close).
enum class Hint : std::uint8_t { none, open, close };

// A time read in the zone the user chose (the file states none) keeps its
// wall clock as the minutes it lies ahead of UTC, so that its fingerprint
// does not follow the zone chosen; NO_WALL for a time the file places itself.
constexpr std::int16_t NO_WALL = INT16_MIN;

// Kept small: a 50 MB file holds some 300,000 of them while it is read.
struct Fill {
  std::int64_t time_ms = 0;  // UTC
  std::int64_t qty = 0;      // > 0
  std::int64_t price = 0;
  std::int64_t fee = -1;            // the whole fill's fees; < 0: from the fee profile
  int line = 0;                     // file line, for warnings
  int group = 0;                    // Builder::group()
  int seq = 0;                      // order among fills of the same instant (file order)
  int side = 0;                     // +1 buy, -1 sell
  std::int32_t position_after = 0;  // signed
  Hint hint = Hint::none;
  bool has_position = false;  // the file states the position after the fill
  std::int16_t wall = NO_WALL;
  // The highest and lowest price while the position was open, where the
  // file states them (Sierra Chart); 0 where it does not.
  std::int64_t high = 0, low = 0;
};

// A round trip as a trades file states it.
struct TradeRow {
  int line = 0;
  int group = 0;
  std::int64_t seq = 0;
  int direction = 0;  // +1 long, -1 short
  std::int64_t entry_ms = 0, exit_ms = 0;
  std::int16_t entry_wall = NO_WALL, exit_wall = NO_WALL;
  std::int64_t qty = 0;
  std::int64_t entry_price = 0, exit_price = 0;
  std::int64_t fee = -1;                                 // both sides; < 0: from the fee profile
  std::optional<std::int64_t> stated_gross, stated_net;  // the file's own P&L
  // The row's excursions in money, where the file states them in currency
  // (NinjaTrader's MAE, MFE, ETD); < 0 where it does not.
  std::int64_t mae = -1, mfe = -1, etd = -1;
};

// Whole cents of an amount in 1e-9 units, halves away from zero.
std::int64_t nano_to_cents(__int128 nano);
// Gross P&L in cents of a price difference (1e-9 points, times contracts).
std::int64_t gross_cents(__int128 points_nano, double point_value);

// The fingerprint of a round trip: FNV-1a (128 bits, hex) of the format, the
// account, the root and contract month, the direction, the entry and exit
// times in whole seconds (the instant where the file places its times, the
// file's own wall clock where the user chose the zone), the contracts, the average entry and exit prices
// (1e-9 units), and the occurrence number of a trip identical in all these
// within the file (so two real scalps alike to the second stay two, and an
// overlapping export meets the same numbers). The format's name is part of
// it: two formats of one platform pair lots differently and state times with
// different precision, so only a re-import of the same kind of file is
// recognised.
// A stamp is "<seconds>" of an instant or "w<seconds>" of a wall clock.
std::string fingerprint(const std::string& format, const RoundTrip& trip, const std::string& entry_stamp,
                        const std::string& exit_stamp, std::int64_t entry_price, std::int64_t exit_price,
                        int occurrence);

// What a file's format lets the builder check of its prices, and what the
// user settled in the preview.
struct PriceChecks {
  bool round_trips = false;      // rows are round trips (a bad one leaves out that row alone)
  bool averaged_prices = false;  // prices are averages of several fills: not on the tick grid
  bool scaled_prices = false;    // prices may be written times a power of ten
  const ReadOptions* options = nullptr;
};

class Builder {
 public:
  // Fills are applied as they come while each contract's arrive in time
  // order, so a file's fills are never all held; a file whose fills do not
  // leaves out_of_order() set and is read again with `buffered`, which holds
  // them all and sorts them.
  Builder(std::string format, Clock& clock, const InstrumentLookup& instruments, const FeeLookup& fees, ReadResult& out,
          bool buffered = false);

  void set_checks(const PriceChecks& checks) { checks_ = checks; }
  void zone_stated() { out_.zone_stated = true; }
  // The group of an account's contract. A root not in the instrument table
  // gets stand-in specifications: its trades are counted, never priced (the
  // root is listed in unknown_instruments).
  int group(const std::string& account, const ContractName& contract);
  bool known(int group) const { return groups_[static_cast<std::size_t>(group)].known; }
  // The fill, its price divided by the file's scale, unless its prices need
  // the user's word (then its contract is left out).
  void add(Fill fill);
  // A line of a fills file that could not be read: its contract is left
  // out, since every later pair of it would be wrong.
  void refuse(int group, int line, const std::string& message);
  bool out_of_order() const { return out_of_order_; }
  // About how many trips the file will give, so that they are built in one
  // block instead of being moved to larger ones as they grow.
  void expect(std::size_t trips);
  void add(TradeRow row);
  // A position the file lists as still open (a summary row, not a fill):
  // signed contracts at their average price since an instant.
  void add_open(int group, std::int64_t signed_qty, std::int64_t price, std::int64_t since_ms);
  // A line the reader could not use (line 0: a note on the file). Beyond
  // MAX_WARNINGS they are counted.
  void warn(int line, std::string message);
  void warn(int line, std::string message, WarningKind kind);
  void warn_once(const std::string& key, int line, std::string message);
  // A figure the file states that the reader does not use as written.
  void warn_stated(int line, std::string message);
  void warn_stated_once(const std::string& key, int line, std::string message);

  // Builds the round trips and open positions into the result, ordered by
  // entry time, ties in file order.
  void finish();

  // A trades row's gross P&L and fees in cents, as finish() computes them.
  std::int64_t row_gross_cents(const TradeRow& row) const;
  std::int64_t row_fee_cents(const TradeRow& row);

  double point_value(int group) const { return groups_[static_cast<std::size_t>(group)].instrument->point_value; }
  double tick_size(int group) const { return groups_[static_cast<std::size_t>(group)].instrument->tick_size; }
  const std::string& root(int group) const { return groups_[static_cast<std::size_t>(group)].root; }
  Clock& clock() { return clock_; }

  // Each trip then carries the fills it is made of.
  void keep_fills(bool on) { keep_fills_ = on; }

  // The one trip that stored fills of an account's contract make, through
  // the same position as a file's fills, in the order given (sorted by
  // time, ties in that order), their fees as stated. A flat moment inside
  // does not end it, so trades can be joined; nothing when the fills leave
  // a position open, reverse it, or close more than they opened.
  static std::optional<RoundTrip> rebuild(const std::string& format, const std::string& account,
                                          const std::string& root, const std::string& contract_code,
                                          const Instrument& instrument, const std::vector<TripFill>& fills,
                                          Clock& clock);

  static constexpr std::size_t MAX_WARNINGS = 1000;
  // Fee profiles above this per side per contract are read as this.
  static constexpr double MAX_FEE_PER_SIDE = 10'000;

 private:
  struct Group {
    std::string account, root, code;
    const Instrument* instrument = nullptr;
    std::int64_t fee_per_side = -1;  // 1e-9 units per contract; < 0: none
    bool known = true;
    std::int64_t tick = 0;  // 1e-9 units; 0: not checked
    std::optional<PriceRange> range;
    std::int64_t scale = 0;  // divisor of the file's prices; 0 until the first price
    bool refused = false;
  };
  // What orders and fingerprints a trip, beside out_.trades.
  struct Key {
    int group = 0;
    std::int64_t entry_ms = 0, seq = 0;
    std::int64_t entry_price = 0, exit_price = 0;
    std::int64_t entry_stamp = 0, exit_stamp = 0;  // seconds, see fingerprint()
    bool entry_wall = false, exit_wall = false;
  };
  struct Lot {
    std::int64_t qty, price;
  };
  // The FIFO position of one account's contract and the trade it is in.
  struct Position {
    std::deque<Lot> lots;
    std::int64_t pos = 0, entry_qty = 0, exit_qty = 0, peak = 0, entry_ms = 0, exit_ms = 0, first_seq = 0;
    std::int16_t entry_wall = NO_WALL, exit_wall = NO_WALL;
    int dir = 0;
    // Of a trades file: the P&L its rows state, summed over the rows the
    // trip merges, to be checked against the trip's; *_all: every row
    // stated it.
    __int128 stated_gross = 0, stated_net = 0;
    bool gross_all = true, net_all = true;
    // Excursions: summed over the rows the trip merges (*_rows counts the
    // rows that stated them), or the extremes of the fills' high and low.
    __int128 mae = 0, mfe = 0, etd = 0;
    int excursion_rows = 0;
    std::int64_t high = 0, low = 0;
    int rows = 0, first_line = 0;
    __int128 entry_value = 0, exit_value = 0, fees = 0;
    // A position open when the file starts: what the fills close of it is
    // reported, never traded, since its entry is not in the file.
    std::int64_t unknown = 0, unknown_peak = 0, unknown_qty = 0, unknown_ms = 0;
    int unknown_dir = 0;
    __int128 unknown_value = 0;
    bool started = false;
    // The fills of the latest instant, applied once a later one comes.
    std::vector<Fill> batch;
    std::int64_t last_ms = INT64_MIN, last_seq = INT64_MIN;
    std::vector<TripFill> taken;  // the trip's fills, with keep_fills
  };
  void feed(const Fill& fill);
  void flush(int group);
  void apply(int group, Position& position, const Fill& fill);
  void report_unknown(int group, Position& position);
  void close_position(int group, Position& position);
  void emit_trip(int group, Position& position);
  void take(Position& position, const Fill& fill, std::int64_t qty, std::int64_t fee);
  std::int64_t fill_fee(const Fill& fill);
  void warn_no_fees(const std::string& root);
  void check_stated(const Position& position, std::int64_t gross, std::int64_t fee_cents);
  void feed_rows();
  void push(const Fill& fill) {
    if (buffered_)
      fills_.push_back(fill);
    else
      feed(fill);
  }
  // The price divided by the group's scale (found from the first price
  // where the format may scale them); false where it needs the user's word.
  bool take_price(Group& g, int line, std::int64_t& price);
  std::int64_t scale_for(const Group& g, std::int64_t price) const;
  void drop_refused();
  RoundTrip& emit(const Key& key);

  std::string format_;
  Clock& clock_;
  const InstrumentLookup& instruments_;
  const FeeLookup& fees_;
  ReadResult& out_;
  std::vector<Group> groups_;
  std::unordered_map<std::string, int> group_index_;
  std::unordered_set<std::string> unknown_, warned_;
  std::vector<Fill> fills_;
  std::vector<TradeRow> rows_;
  std::vector<Key> keys_;
  std::vector<Position> positions_;  // by group
  PriceChecks checks_;
  Instrument stand_in_;
  std::unordered_set<int> doubtful_rows_;  // lines of rows left out for their prices
  bool buffered_ = false, out_of_order_ = false;
  bool from_rows_ = false;  // the fills are rows_ turned back into fills; seq = row index
  bool keep_fills_ = false;
  // rebuild(): one trip over flat moments; broken_ once the fills cannot
  // make it.
  bool join_ = false, broken_ = false;
  std::size_t dropped_warnings_ = 0;
};

}  // namespace kovra::platform
