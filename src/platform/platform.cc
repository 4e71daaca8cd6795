// Detecting a file's format from its header row and reading its rows.
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/csv.h"
#include "platform/formats.h"

namespace kovra::platform {

// --- shared pieces of the formats ------------------------------------------

std::string lower(std::string_view text) {
  // Trimming here means a padded header cell or side word still matches. The cast matters because
  // std::tolower is undefined for the negative values a plain char can hold.
  std::string out(trim(text));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The two vectors grow in step, so an index found in the lowered names also gives the original
// spelling, and it is the index of the cell in each row.
Header::Header(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    originals_.emplace_back(trim(n));
    names_.push_back(lower(n));
  }
}

// Aliases are ranked: an earlier one wins even when a later one stands further left. With
// {"FilledQuantity", "quantity"} a file holding both columns yields FilledQuantity wherever it
// stands. Of two columns with the same name the leftmost is taken.
int Header::find(std::initializer_list<std::string_view> aliases) const {
  for (auto alias : aliases) {
    std::string name = lower(alias);  // aliases may be spelled as the files spell them
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Called while a format binds its columns, before a row is read, so a missing column fails the
// whole file with one ReadError instead of a warning per line.
int Header::need(std::string_view label, std::initializer_list<std::string_view> aliases) const {
  int column = find(aliases);
  if (column < 0) {
    // The first alias, as the format's own files spell it.
    throw ReadError("The " + std::string(label) + " header row lacks the column \"" + std::string(*aliases.begin()) +
                    "\".");
  }
  return column;
}

// Compares with the lowered names as they are, so the argument must already be trimmed and lower
// case, unlike the aliases of find().
bool Header::has(std::string_view name) const { return std::find(names_.begin(), names_.end(), name) != names_.end(); }

// For names with a varying tail, such as "update time (edt)". The prefix must be lower case, and
// the leftmost match wins.
int Header::find_prefix(std::string_view prefix) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i].starts_with(prefix)) return static_cast<int>(i);
  return -1;
}

// Cuts at 60 bytes, so one enormous cell cannot swell a message.
std::string quoted(std::string_view cell) { return "\"" + std::string(cell.substr(0, 60)) + "\""; }

// Returns 1e-9 units and accepts the 32nds notation. The RowError thrown here becomes a warning in
// read_rows, which then goes on with the next row.
std::int64_t Env::price(const Row& row, int column, std::string_view what) const {
  auto v = parse_price(row[column], decimal_comma);
  if (!v) throw RowError("The " + std::string(what) + " " + quoted(row[column]) + " is not a price.");
  return *v;
}

// Unlike price(), an apostrophe never means 32nds here; with a decimal comma it groups thousands.
// The sign is kept, so callers that want a cost take the absolute value.
std::int64_t Env::money(const Row& row, int column, std::string_view what) const {
  auto v = parse_amount(row[column], decimal_comma);
  if (!v) throw RowError("The " + std::string(what) + " " + quoted(row[column]) + " is not an amount of money.");
  return *v;
}

// Returns whole contracts, not 1e-9 units, from 1 to MAX_CONTRACTS. A negative number is refused,
// so a format whose sign carries the side must use signed_quantity().
std::int64_t Env::quantity(const Row& row, int column, std::string_view what) const {
  auto v = parse_quantity(row[column], decimal_comma);
  if (!v)
    throw RowError("The " + std::string(what) + " " + quoted(row[column]) + " is not a whole number of contracts.");
  if (*v <= 0) throw RowError("The " + std::string(what) + " " + quoted(row[column]) + " is not a positive quantity.");
  if (*v > MAX_CONTRACTS)
    throw RowError("The " + std::string(what) + " " + quoted(row[column]) + " is beyond 100,000 contracts.");
  return *v;
}

std::int64_t Env::time(const Row& row, int column, std::string_view what, DateOrder order, const std::string& zone,
                       std::int16_t* wall) const {
  auto t = parse_date_time(row[column], order);
  if (!t) throw RowError("The " + std::string(what) + " " + quoted(row[column]) + " is not a date and time.");
  if (t->has_offset || !t->zone.empty()) builder.zone_stated();
  if (!zone.empty() && !t->has_offset && t->zone.empty()) t->zone = zone;
  auto ms = clock.to_utc_ms(*t);
  if (!ms) throw RowError("The time zone of the " + std::string(what) + " " + quoted(row[column]) + " is unknown.");
  if (wall) {
    *wall = NO_WALL;
    if (!t->has_offset && t->zone.empty()) {
      // The file's own clock, as written: the same whatever zone is chosen.
      std::int64_t written = days_from_civil(t->year, t->month, t->day) * 86'400'000LL + t->hour * 3'600'000LL +
                             t->minute * 60'000LL + t->second * 1000LL + t->millisecond;
      std::int64_t ahead = written - *ms;
      if (ahead % 60'000 == 0 && ahead / 60'000 > NO_WALL && ahead / 60'000 <= INT16_MAX) {
        *wall = static_cast<std::int16_t>(ahead / 60'000);
      }
    }
  }
  last_ms = *ms;
  if (clock.skipped()) {
    // Shifted by the hour the clocks skipped, it could land on a real fill
    // an hour later and merge two trades: the line is not read.
    throw RowError("The " + std::string(what) + " " + quoted(row[column]) +
                   " never occurred in its zone (the clocks went forward an hour there).");
  }
  return *ms;
}

DateOrder Env::slash_order(const Row& row, int column) const {
  if (decimal_comma) return DateOrder::day_first;  // European builds write 27/04/2026
  std::string_view cell = row[column];
  int first = 0, second = 0;
  std::size_t i = 0;
  while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9') first = first * 10 + (cell[i++] - '0');
  if (i == 0 || i > 2 || i >= cell.size() || cell[i] != '/') return locale_order;
  std::size_t start = ++i;
  while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9') second = second * 10 + (cell[i++] - '0');
  if (i == start || i - start > 2) return locale_order;
  if (first > 12 && second <= 12) saw_day_first = true;
  if (second > 12 && first <= 12) saw_month_first = true;
  return locale_order;
}

// Rows of one contract often follow each other, so the last answer is kept and parsing and the
// builder's lookup are skipped. The date still counts: "H5" read as March 2025 for a February 2025
// fill must be parsed again for one in April 2025, when it means 2035.
int Env::group(const std::string& account, std::string_view contract, std::int64_t near_ms) const {
  if (last_group_ != -2 && contract == last_contract_ && account == last_account_) {
    // A one-digit year is placed by the fill's date: the cached reading
    // holds while it is the first year of that digit not before the fill.
    if (last_name_.month == 0 || contract_fits(last_name_, near_ms)) return last_group_;
  }
  auto c = parse_contract(contract, near_ms);
  if (!c) throw RowError("The contract " + quoted(contract) + " is not a futures contract name.");
  // Stored only once the name has parsed, so an unreadable contract leaves the earlier entry alone
  // and is reported again on its next row.
  last_account_ = account;
  last_contract_ = std::string(contract);
  last_name_ = *c;
  last_group_ = builder.group(account, *c);
  return last_group_;
}

int Env::side(const Row& row, int column, std::string_view what) const {
  int s = side_of(row[column]);
  if (s == 0) throw RowError("The " + std::string(what) + " " + quoted(row[column]) + " is neither a buy nor a sell.");
  return s;
}

// The side column outranks the sign; the sign decides only where that column holds no known word.
// "-3" with an empty side gives 3 and a sell, "-3" with "Buy" gives 3 and a buy. The result is the
// magnitude.
std::int64_t Env::signed_quantity(const Row& row, int column, int side_column, int& side) const {
  auto q = parse_quantity(row[column], decimal_comma);
  if (!q) throw RowError("The quantity " + quoted(row[column]) + " is not a whole number of contracts.");
  if (*q == 0) throw RowError("The quantity " + quoted(row[column]) + " is not a positive quantity.");
  if (*q > MAX_CONTRACTS || *q < -MAX_CONTRACTS) {
    throw RowError("The quantity " + quoted(row[column]) + " is beyond 100,000 contracts.");
  }
  side = side_of(row[side_column]);
  if (side == 0) side = *q > 0 ? 1 : -1;
  return *q > 0 ? *q : -*q;
}

void Env::add(Fill& fill, std::string_view account, std::string_view contract) const {
  fill.group = group(std::string(account), contract, fill.time_ms);
  builder.add(fill);
}

void Env::check_tick(const Row& row, int column, int group) const {
  if (column < 0 || !builder.known(group) || row[column].empty()) return;
  auto tick = parse_amount(row[column], decimal_comma);
  double table = builder.tick_size(group);
  if (!tick || !(table > 0 && table < 1e6) || std::llround(table * NANO) == *tick) return;
  const std::string& root = builder.root(group);
  builder.warn_stated_once(
      "tick:" + root, row.line,
      "The file states a tick size of " + quoted(row[column]) + " for " + root + "; the instrument table's is used.");
}

Hint hint_of(std::string_view text) {
  std::string s = lower(text);
  if (s == "entry" || s == "open" || s == "opening" || s == "o") return Hint::open;
  if (s == "exit" || s == "close" || s == "closing" || s == "c") return Hint::close;
  return Hint::none;
}

bool order_has_fill(std::string_view status, std::string_view filled_quantity) {
  if (lower(status) == "filled") return true;
  // A limit exit that filled one of two contracts and was then cancelled
  // still moved the position by one: left out, every later pair of its
  // contract would be wrong.
  auto filled = parse_quantity(filled_quantity, false);
  return filled && *filled > 0;
}

// Whole words are compared after blanks are dropped, so "Buy to Cover" matches "buytocover" while
// a longer unknown word gives 0. The result is 1 for a buy and -1 for a sell.
int side_of(std::string_view text) {
  std::string s = lower(text);
  std::erase(s, ' ');
  static constexpr std::string_view BUYS[] = {"b", "buy", "bot", "bought", "bid", "buytocover", "buytoclose", "long"};
  static constexpr std::string_view SELLS[] = {"s", "sell", "sld", "sold", "ask", "sellshort", "selltoopen", "short"};
  for (auto b : BUYS)
    if (s == b) return 1;
  for (auto b : SELLS)
    if (s == b) return -1;
  return 0;
}

// Built once on first use and not changed afterwards, which lets Detected and the forced format
// hold pointers into it. The order matters: between equal scores detect() keeps the format added
// first.
const std::vector<Format>& formats() {
  static const std::vector<Format> all = [] {
    std::vector<Format> f;
    add_ninjatrader_formats(f);
    add_tradovate_formats(f);
    add_rithmic_formats(f);
    add_topstepx_formats(f);
    add_sierra_formats(f);
    add_ibkr_formats(f);
    add_quantower_formats(f);
    return f;
  }();
  return all;
}

const std::vector<std::string>& known_formats() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& f : formats()) n.emplace_back(f.name);
    return n;
  }();
  return names;
}

// --- detection -------------------------------------------------------------

namespace {

// Platforms put titles and other sections above the header (Rithmic's
// "Working Orders" before "Completed Orders", IBKR's statement lines).
constexpr int HEADER_SCAN_LINES = 50;

// The line number must count as CsvReader::line() does, because read_rows finds the header again
// by it.
struct Detected {
  const Format* format = nullptr;
  int line = 0;
  char delimiter = ',';
};

std::string labels() {
  std::string out;
  for (const auto& f : formats()) {
    if (!out.empty()) out += ", ";
    out += f.label;
  }
  return out;
}

// How well a header row fits a format: -1 when a key is missing, else the
// number of its optional columns present.
int fit(const Format& format, const std::vector<std::string>& names) {
  auto present = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  // Each key is a list of alternatives of which one is enough, but every key needs a match.
  for (const auto& key : format.keys) {
    bool any = false;
    for (auto alias : key) {
      if (alias.ends_with("(")) {  // a name starting so: "update time (edt)"
        any |= std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(alias); });
      } else {
        any |= present(alias);
      }
    }
    if (!any) return -1;
  }
  int score = 0;
  for (auto o : format.optional) score += present(o) ? 1 : 0;
  return score;
}

Detected detect(const std::filesystem::path& file, const Format* forced) {
  LineReader lines(file);
  std::string_view line;
  bool any_text = false, any_delimiter = false;
  std::string section;  // the last title line seen above a header
  while (lines.line_number() < HEADER_SCAN_LINES && lines.next(line)) {
    if (trim(line).empty()) continue;
    any_text = true;
    Detected best;
    // Starts at the value fit() gives for a missing key, so only a full match beats it, even one
    // with no optional column (score 0).
    int best_score = -1;
    for (char delimiter : {',', ';', '\t'}) {
      if (line.find(delimiter) == std::string_view::npos) continue;
      any_delimiter = true;
      std::vector<std::string> names = split_line(line, delimiter);
      for (auto& n : names) n = lower(n);
      for (const auto& format : formats()) {
        if (forced && &format != forced) continue;
        if (format.delimiter && format.delimiter != delimiter) continue;
        int score = fit(format, names);
        // The strict comparison keeps the earlier delimiter and format on a tie.
        if (score > best_score) best_score = score, best = {&format, lines.line_number(), delimiter};
      }
    }
    // A matching header under a "Working Orders" title is passed over, so the search goes on to
    // the completed orders further down.
    if (best.format && lower(section) != "working orders") return best;
    auto cells = split_line(line, ',');
    // A title line has a single cell, or a single filled one. Header and data rows with several
    // filled cells leave the remembered title as it is.
    if (cells.size() == 1 || std::count_if(cells.begin(), cells.end(), [](auto& c) { return !c.empty(); }) == 1) {
      section = cells.front();
    }
  }
  if (!lines.saw_bytes() || !any_text) throw ReadError("The file is empty.");
  if (!any_delimiter) {
    throw ReadError("The file is not a CSV export: no comma, semicolon or tab separates columns in its first lines.");
  }
  if (forced) {
    throw ReadError("No header row of a " + std::string(forced->label) + " export was found in the file's first " +
                    std::to_string(HEADER_SCAN_LINES) + " lines.");
  }
  throw ReadError("The file is not an export the journal knows: no header row of a known format in its first " +
                  std::to_string(HEADER_SCAN_LINES) + " lines. The journal reads " + labels() + ".");
}

}  // namespace

namespace {

// What becomes of a line of a fills file that cannot be read: its account's
// contract is left out when the line names one (fills of other contracts
// pair alone), else the file cannot be imported. A line of a round-trip
// file is just unread: the user may skip it.
WarningKind left_out(const RowReader& reader, const Env& env, const Row& row, const std::string& message) {
  if (reader.contract_column < 0) return WarningKind::line;
  int group = -1;
  try {
    group = env.group(std::string(row[reader.account_column]), row[reader.contract_column], env.last_ms);
  } catch (const RowError&) {
    return WarningKind::line;
  }
  if (!env.builder.known(group)) return WarningKind::left_out;
  env.builder.refuse(group, row.line, "Line " + std::to_string(row.line) + ": " + message);
  return WarningKind::left_out;
}

// One reading of the file's rows into `result`. Unbuffered, it gives up
// (false) as soon as a contract's fills step back in time, so the caller
// reads the file again buffered.
// How one reading goes, and what it found of the file's dates.
struct Reading {
  bool buffered = false;
  DateOrder locale_order = DateOrder::month_first;
  bool saw_day_first = false, saw_month_first = false;
};

bool read_rows(const std::filesystem::path& file, const Detected& found, const ReadOptions& options,
               const InstrumentLookup& instruments, const FeeLookup& fees, Reading& reading, ReadResult& result) {
  bool buffered = reading.buffered;
  Clock clock(options.time_zone);
  result = ReadResult{};
  result.format = std::string(found.format->name);
  result.round_trips = found.format->round_trips;
  result.format_label = std::string(found.format->label);
  Builder builder(result.format, clock, instruments, fees, result, buffered);
  builder.keep_fills(options.keep_fills);
  builder.set_checks({found.format->round_trips, found.format->averaged_prices, found.format->scaled_prices, &options});
  Env env{builder, clock, found.delimiter == ';', found.delimiter};
  env.locale_order = reading.locale_order;
  struct Report {
    Reading& reading;
    const Env& env;
    ~Report() {
      reading.saw_day_first = env.saw_day_first;
      reading.saw_month_first = env.saw_month_first;
    }
  } report{reading, env};

  CsvReader csv(file, found.delimiter);
  while (csv.next() && csv.line() < found.line) {
  }
  if (csv.line() != found.line) throw ReadError("The header row could not be read.");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < csv.size(); ++i) names.emplace_back(csv[i]);
  Header header(names);
  RowReader reader = found.format->bind(header, env);

  Row row;
  std::vector<std::string> unwrapped;
  int rows = 0, readable = 0;
  // The first rows tell how long a row is, hence about how many the file
  // holds: at most one trip each.
  constexpr int SAMPLE_ROWS = 64;
  std::size_t sampled_bytes = 0;
  const std::uintmax_t file_bytes = std::filesystem::file_size(file);
  std::string first_problem;
  while (csv.next()) {
    row.line = csv.line();
    row.cells.clear();
    for (std::size_t i = 0; i < csv.size(); ++i) row.cells.push_back(csv[i]);
    // Some platforms write a row wrapped whole in quotes, its own quotes
    // doubled: one cell that holds the delimiter.
    if (row.cells.size() == 1 && header.size() > 1 && row.cells[0].find(found.delimiter) != std::string_view::npos) {
      unwrapped = split_line(row.cells[0], found.delimiter);
      row.cells.assign(unwrapped.begin(), unwrapped.end());
    }
    if (std::all_of(row.cells.begin(), row.cells.end(), [](std::string_view c) { return trim(c).empty(); })) continue;
    // A header repeated further down (exports appended to one file).
    if (row.cells.size() == header.size()) {
      bool same = true;
      for (std::size_t i = 0; i < header.size() && same; ++i)
        same = lower(row.cells[i]) == header.name(static_cast<int>(i));
      if (same) continue;
    }
    if (++rows <= SAMPLE_ROWS) {
      for (auto cell : row.cells) sampled_bytes += cell.size() + 1;
      if (rows == SAMPLE_ROWS && sampled_bytes > 0) {
        builder.expect(static_cast<std::size_t>(file_bytes / (sampled_bytes / SAMPLE_ROWS + 1) * 5 / 4) + SAMPLE_ROWS);
      }
    }
    try {
      reader.row(row);
      ++readable;
    } catch (const RowError& e) {
      // Only a row that cannot be read is left out when the user agreed to
      // skip it: a readable row named by a stale or mistyped request is a
      // real trade, and dropping it would change the P&L without a word.
      if (found.format->round_trips && options.skip_lines.contains(row.line)) {
        builder.warn(row.line, "Skipped, as asked.", WarningKind::skipped);
        continue;
      }
      if (first_problem.empty()) first_problem = "line " + std::to_string(row.line) + ": " + e.what();
      builder.warn(row.line, e.what(), left_out(reader, env, row, e.what()));
    }
    if (builder.out_of_order()) return false;
  }
  if (reader.finish) reader.finish();
  if (builder.out_of_order()) return false;
  if (rows > 0 && readable == 0) {
    throw ReadError("No line of the " + std::string(found.format->label) + " file could be read (" + first_problem +
                    ").");
  }
  builder.finish();
  return true;
}

}  // namespace

ReadResult read_platform_file(const std::filesystem::path& file, const ReadOptions& options,
                              const InstrumentLookup& instruments, const FeeLookup& fees) {
  const Format* forced = nullptr;
  if (!options.format.empty()) {
    for (const auto& f : formats())
      if (f.name == options.format) forced = &f;
    if (!forced) {
      throw ReadError("Unknown format \"" + options.format + "\". The journal reads " + labels() + ".");
    }
  }
  try {
    Clock check(options.time_zone);
  } catch (const std::invalid_argument&) {
    throw ReadError("Unknown time zone \"" + options.time_zone + "\".");
  }
  Detected found = detect(file, forced);
  // Most files list each contract's fills in time order and are read once,
  // never holding all their fills; the others (newest first, or sorted by
  // something else) are read again holding them.
  ReadResult result;
  Reading reading;
  bool locale = found.format->locale_dates && found.delimiter != ';';
  if (locale && options.day_order == "day_first") reading.locale_order = DateOrder::day_first;
  auto read = [&] {
    reading.buffered = false;
    if (!read_rows(file, found, options, instruments, fees, reading, result)) {
      reading.buffered = true;
      read_rows(file, found, options, instruments, fees, reading, result);
    }
  };
  try {
    read();
  } catch (const ReadError&) {
    // A file of UK dates read month first may have no readable line at all.
    if (!(locale && options.day_order.empty() && reading.saw_day_first && !reading.saw_month_first)) throw;
  }
  if (!locale) return result;
  // Day first only where the values say so (or the user does): a UK file
  // is read again, the others never.
  if (options.day_order.empty() && reading.saw_day_first && !reading.saw_month_first &&
      reading.locale_order == DateOrder::month_first) {
    reading.locale_order = DateOrder::day_first;
    read();
  }
  result.day_order = reading.locale_order == DateOrder::day_first ? "day_first" : "month_first";
  result.day_order_guessed = options.day_order.empty() && !reading.saw_day_first && !reading.saw_month_first;
  return result;
}

}  // namespace kovra::platform
