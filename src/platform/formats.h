// The export formats: how each is recognised from its header row and how its
// rows become fills or round trips. One file per platform (ninjatrader.cc,
// tradovate.cc, ...); platform.cc detects the format and drives the reading.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/builder.h"
#include "platform/text.h"

namespace kovra::platform {

// More contracts than any fill holds; beyond it a line is not read, which
// also keeps fees and values of whole files inside 64 bits.
constexpr std::int64_t MAX_CONTRACTS = 100'000;

// A row the reader cannot use; its message becomes the line's warning.
struct RowError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Header names trimmed and lower-cased, looked up by any of their aliases.
class Header {
 public:
  explicit Header(const std::vector<std::string>& names);
  // The column of the first alias present, or -1.
  int find(std::initializer_list<std::string_view> aliases) const;
  // find() that throws ReadError naming the format and the column.
  int need(std::string_view label, std::initializer_list<std::string_view> aliases) const;
  bool has(std::string_view name) const;
  // The first column whose name starts with the prefix, or -1.
  int find_prefix(std::string_view prefix) const;
  const std::string& name(int column) const { return names_[static_cast<std::size_t>(column)]; }
  const std::string& original(int column) const { return originals_[static_cast<std::size_t>(column)]; }
  std::size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_, originals_;
};

struct Row {
  int line = 0;
  std::vector<std::string_view> cells;
  // The cell of a column, trimmed; "" for -1 or a short row.
  std::string_view operator[](int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < cells.size()
               ? trim(cells[static_cast<std::size_t>(column)])
               : std::string_view{};
  }
};

// What a format's reader works with while reading one file.
struct Env {
  Env(Builder& b, Clock& c, bool comma, char delim) : builder(b), clock(c), decimal_comma(comma), delimiter(delim) {}

  Builder& builder;
  Clock& clock;
  bool decimal_comma = false;  // ';'-separated files write 1,5 for 1.5
  char delimiter = ',';
  // How slash dates whose order the format leaves to the computer's locale
  // are read, and what the file's values showed of it: a first field above
  // 12 only fits day first, a second one above 12 month first.
  DateOrder locale_order = DateOrder::month_first;
  mutable bool saw_day_first = false, saw_month_first = false;
  // The order to read a cell's slash date in, noting what it shows.
  DateOrder slash_order(const Row& row, int column) const;
  // The last instant read: where a line's own time cannot be, it places
  // the line's contract (one-digit years).
  mutable std::int64_t last_ms = 0;

  // Cell readers that throw RowError with a message naming the column.
  std::int64_t price(const Row& row, int column, std::string_view what) const;
  std::int64_t money(const Row& row, int column, std::string_view what) const;
  std::int64_t quantity(const Row& row, int column, std::string_view what) const;  // > 0
  // zone: an IANA zone for times that state none ("" = the file's zone);
  // "UTC" for files documented to write UTC without saying so. wall, if
  // given, is set to the time's wall clock ahead of UTC where it was read in
  // the zone the user chose, else to NO_WALL.
  std::int64_t time(const Row& row, int column, std::string_view what, DateOrder order, const std::string& zone = "",
                    std::int16_t* wall = nullptr) const;
  // +1 buy or -1 sell for a side cell (side_of); throws RowError.
  int side(const Row& row, int column, std::string_view what) const;
  // A signed quantity (negative sells): the size, and the side where the
  // side column (if any) says nothing.
  std::int64_t signed_quantity(const Row& row, int column, int side_column, int& side) const;
  // Places the fill in its contract's group and hands it to the builder; a
  // fill of a root not in the table is left out (the root is listed).
  void add(Fill& fill, std::string_view account, std::string_view contract) const;
  // Notes once per root a tick size the file states that differs from the
  // instrument table's (the table's is used).
  void check_tick(const Row& row, int column, int group) const;
  // The contract's group (-1: unknown root) for a contract name.
  int group(const std::string& account, std::string_view contract, std::int64_t near_ms) const;

 private:
  // The last contract name read and what it meant: most rows repeat it.
  mutable std::string last_account_, last_contract_;
  mutable ContractName last_name_;
  mutable int last_group_ = -2;
};

struct RowReader {
  std::function<void(const Row&)> row;
  std::function<void()> finish;  // after the last row; may be empty
  // Of a fills file: the columns naming a row's account and contract, so
  // that a line that cannot be read leaves out its own contract only.
  int account_column = -1, contract_column = -1;
};

struct Format {
  std::string_view name;   // as in ReadResult::format
  std::string_view label;  // as the user knows the export
  // Columns that must all be present (any alias of each), lower-case.
  std::vector<std::vector<std::string_view>> keys;
  // Columns that tell two formats with the same keys apart.
  std::vector<std::string_view> optional;
  char delimiter = 0;  // 0: any
  // Binds the reader to the header; throws ReadError for a missing column.
  std::function<RowReader(const Header&, Env&)> bind;
  bool round_trips = false;      // rows are round trips or pieces of one
  bool averaged_prices = false;  // prices are averages of fills (orders, pieces)
  bool scaled_prices = false;    // prices may be written times a power of ten
  bool locale_dates = false;     // slash dates follow the computer's locale
};

void add_ninjatrader_formats(std::vector<Format>& formats);
void add_tradovate_formats(std::vector<Format>& formats);
void add_rithmic_formats(std::vector<Format>& formats);
void add_topstepx_formats(std::vector<Format>& formats);
void add_sierra_formats(std::vector<Format>& formats);
void add_ibkr_formats(std::vector<Format>& formats);
void add_quantower_formats(std::vector<Format>& formats);

const std::vector<Format>& formats();

// 'B', "Buy", " BUY", "Bid", "0" (Tradovate's _action) -> +1; sells -> -1; 0 otherwise.
int side_of(std::string_view text);
std::string lower(std::string_view text);
// A cell as a message shows it: quoted, at most 60 bytes of it.
std::string quoted(std::string_view cell);
// "Entry", "Open", "Opening", "O" -> open; "Exit", "Close", "Closing", "C" -> close.
Hint hint_of(std::string_view text);
// Whether an order row holds a fill: "Filled", or cancelled or expired after
// part of it filled (its filled quantity above zero).
bool order_has_fill(std::string_view status, std::string_view filled_quantity);

}  // namespace kovra::platform
