/*
 * Keeps the fills of trades as rows, converts them to and from the round-trip form, and records
 * each trade's excursions and the fingerprints of imported trades. Times are UTC milliseconds in
 * memory and fixed-width text in the table, so that sorting the text sorts by time. Prices and
 * fees are whole billionths in a TripFill but doubles in a FillRow. The functions that remember a
 * deleted or merged import copy its fingerprint out of imported_trades, so they must run while
 * that row still exists; FingerprintLookup then reads both tables.
 */
#include "store/fill_rows.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace kovra {
namespace {

constexpr std::int64_t MS_PER_DAY = 86'400'000;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before. 1970-01-01 is day 306 of year 1969, and the final sum is
  // 719468 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and yoe 399, not a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. Adding -3 to an unsigned m relies on wraparound,
  // which gives the right small number because m is above 2 there.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based year and 400-year eras of 146097 days.
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. For doe 1460, the last day of the
  // first four years, (1460 - 1) / 365 gives year 3; plain division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year that follows their March-based one.
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// "YYYY-MM-DD HH:MM:SS", and ".mmm" when the milliseconds are not 0.
std::string clock_text(std::int64_t ms, char separator) {
  // Rounds down so that in_day stays within 0 to MS_PER_DAY - 1 before 1970 too. For ms = -1 the
  // day is -1 and in_day 86399999, which is 1969-12-31 23:59:59.999.
  std::int64_t day = ms >= 0 ? ms / MS_PER_DAY : (ms - MS_PER_DAY + 1) / MS_PER_DAY;
  std::int64_t in_day = ms - day * MS_PER_DAY;
  int y, m, d;
  civil_from_days(day, y, m, d);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", y, m, d, separator,
                        static_cast<int>(in_day / 3'600'000), static_cast<int>(in_day / 60'000 % 60),
                        static_cast<int>(in_day / 1000 % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  // The 'T' form carries milliseconds even when they are 0: parse_utc_text requires them, and the
  // equal width keeps text order the same as time order in the table.
  if (in_day % 1000 != 0 || separator == 'T') {
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(in_day % 1000));
    out += buf;
  }
  return out;
}

// Reads by position, so the SELECT in load_fills must keep this column order.
FillRow row_of(const SQLite::Statement& q) {
  FillRow r;
  r.id = q.getColumn(0).getString();
  r.trade_id = q.getColumn(1).getString();
  r.account_id = q.getColumn(2).getString();
  r.import_id = q.getColumn(3).getString();
  r.platform = q.getColumn(4).getString();
  r.platform_account = q.getColumn(5).getString();
  r.instrument = q.getColumn(6).getString();
  r.contract = q.getColumn(7).getString();
  // Text other than "buy" is taken as a sell.
  r.side = q.getColumn(8).getString() == "buy" ? 1 : -1;
  r.quantity = q.getColumn(9).getInt64();
  r.price = q.getColumn(10).getDouble();
  // A time that cannot be parsed becomes 0, the start of 1970, and the row is still returned.
  r.time_ms = parse_utc_text(q.getColumn(11).getString()).value_or(0);
  r.file_time = q.getColumn(12).getString();
  r.fees = q.getColumn(13).getDouble();
  r.fees_from_file = q.getColumn(14).getInt() != 0;
  // NULL and 0 both mean no line in a file; write turns 0 back into NULL.
  r.line = q.getColumn(15).isNull() ? 0 : q.getColumn(15).getInt();
  r.seq = q.getColumn(16).getInt64();
  return r;
}

}  // namespace

std::string utc_text(std::int64_t ms) { return clock_text(ms, 'T') + "Z"; }

// Accepts only the form utc_text writes. %n is not counted among the 7 fields and is set only once
// the Z has matched, so comparing `used` with the length rejects both a missing Z and trailing
// text.
std::optional<std::int64_t> parse_utc_text(const std::string& text) {
  int y, mo, d, h, mi, s, ms = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &y, &mo, &d, &h, &mi, &s, &ms, &used) != 7 ||
      static_cast<std::size_t>(used) != text.size())
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0 || ms < 0)
    return std::nullopt;
  // The time of day is summed in milliseconds: 01:02:03.004 adds 3723004 to the start of the day.
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * MS_PER_DAY +
         ((h * 60LL + mi) * 60 + s) * 1000 + ms;
}

// id, trade_id, account_id, import_id and seq are not set here: a trip does not supply them, so
// the caller has to before the row is written.
FillRow fill_row_of(const platform::RoundTrip& trip, const platform::TripFill& f) {
  FillRow r;
  r.platform = trip.platform;
  r.platform_account = trip.account;
  r.instrument = trip.instrument;
  r.contract = trip.contract;
  r.side = f.side;
  r.quantity = f.qty;
  // Billionths to a plain price: 5000250000000 becomes 5000.25.
  r.price = static_cast<double>(f.price) / 1e9;
  r.time_ms = f.time_ms;
  // INT16_MIN marks a fill without a known wall-clock offset, which gets the UTC text. Otherwise
  // `wall` is the offset in minutes: with -300, 15:30 UTC is written as 10:30, with a space and no
  // Z.
  r.file_time = f.wall == INT16_MIN ? utc_text(f.time_ms) : clock_text(f.time_ms + f.wall * 60'000LL, ' ');
  r.fees = static_cast<double>(f.fee) / 1e9;
  r.fees_from_file = f.fee_from_file;
  r.line = f.line;
  return r;
}

// The way back from fill_row_of for the values a TripFill holds, except `wall`, which is not
// restored from file_time.
platform::TripFill trip_fill_of(const FillRow& r) {
  platform::TripFill f;
  f.time_ms = r.time_ms;
  f.qty = r.quantity;
  // Rounding matters because a double can land just below the whole number of billionths, and a
  // plain cast would then lose one.
  f.price = std::llround(r.price * 1e9);
  f.fee = std::llround(r.fees * 1e9);
  f.side = r.side;
  f.line = r.line;
  f.fee_from_file = r.fees_from_file;
  return f;
}

// The statement is prepared once and reused by each write, so the database must outlive the
// writer.
FillWriter::FillWriter(SQLite::Database& db)
    : insert_(db,
              "INSERT INTO fills (id, trade_id, account_id, import_id, platform, platform_account, instrument, "
              "contract, side, quantity, price, time_utc, file_time, fees, fees_from_file, line, seq) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") {}

void FillWriter::write(const FillRow& r) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset keeps
  // the old bindings, so write binds all 17 parameters each time.
  insert_.reset();
  // bindNoCopy stores only a pointer to the text, which is enough because `r` outlives the exec
  // below.
  insert_.bindNoCopy(1, r.id);
  insert_.bindNoCopy(2, r.trade_id);
  insert_.bindNoCopy(3, r.account_id);
  insert_.bindNoCopy(4, r.import_id);
  insert_.bindNoCopy(5, r.platform);
  insert_.bindNoCopy(6, r.platform_account);
  insert_.bindNoCopy(7, r.instrument);
  insert_.bindNoCopy(8, r.contract);
  insert_.bind(9, r.side > 0 ? "buy" : "sell");
  insert_.bind(10, r.quantity);
  insert_.bind(11, r.price);
  // This text is a temporary that is gone after the line, so it needs the copying bind.
  insert_.bind(12, utc_text(r.time_ms));
  insert_.bindNoCopy(13, r.file_time);
  insert_.bind(14, r.fees);
  insert_.bind(15, r.fees_from_file ? 1 : 0);
  // The empty bind is needed: without it a fill with no line would inherit the line number of the
  // fill written before.
  if (r.line > 0)
    insert_.bind(16, r.line);
  else
    insert_.bind(16);
  insert_.bind(17, r.seq);
  insert_.exec();
}

std::vector<FillRow> load_fills(SQLite::Database& db, const std::string& trade_id) {
  // At one instant, the import's order. A split gives both carried fills
  // the order of the fill it cut after: the close sorts after that fill
  // (line IS NULL), the open before the later fills of the second trade.
  SQLite::Statement q(db,
                      "SELECT id, trade_id, account_id, import_id, platform, platform_account, instrument, contract, "
                      "side, quantity, price, time_utc, file_time, fees, fees_from_file, line, seq FROM fills "
                      "WHERE trade_id = ? ORDER BY time_utc, seq, line IS NULL, rowid");
  q.bind(1, trade_id);
  std::vector<FillRow> out;
  while (q.executeStep()) out.push_back(row_of(q));
  return out;
}

// Only the owner changes. The time, seq and line stay, so the fill takes its place among the other
// trade's fills by the order in load_fills.
void move_fill(SQLite::Database& db, const std::string& fill_id, const std::string& trade_id) {
  SQLite::Statement q(db, "UPDATE fills SET trade_id = ? WHERE id = ?");
  q.bind(1, trade_id);
  q.bind(2, fill_id);
  q.exec();
}

void delete_fill(SQLite::Database& db, const std::string& fill_id) {
  SQLite::Statement q(db, "DELETE FROM fills WHERE id = ?");
  q.bind(1, fill_id);
  q.exec();
}

// fees_from_file is left as it was, also when the new amount did not come from a file.
void set_fill_fees(SQLite::Database& db, const std::string& fill_id, double fees) {
  SQLite::Statement q(db, "UPDATE fills SET fees = ? WHERE id = ?");
  q.bind(1, fees);
  q.bind(2, fill_id);
  q.exec();
}

bool trade_has_fills(SQLite::Database& db, const std::string& trade_id) {
  SQLite::Statement q(db, "SELECT 1 FROM fills WHERE trade_id = ? LIMIT 1");
  q.bind(1, trade_id);
  return q.executeStep();
}

void save_excursions(SQLite::Database& db, const std::string& trade_id, const Excursions& e) {
  SQLite::Statement q(db, "INSERT OR REPLACE INTO trade_excursions (trade_id, mae, mfe, etd) VALUES (?, ?, ?, ?)");
  q.bind(1, trade_id);
  q.bind(2, e.mae);
  q.bind(3, e.mfe);
  q.bind(4, e.etd);
  q.exec();
}

// An empty result means nothing is stored for the trade, which differs from three stored zeros.
std::optional<Excursions> load_excursions(SQLite::Database& db, const std::string& trade_id) {
  SQLite::Statement q(db, "SELECT mae, mfe, etd FROM trade_excursions WHERE trade_id = ?");
  q.bind(1, trade_id);
  if (!q.executeStep()) return std::nullopt;
  return Excursions{q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble()};
}

void forget_excursions(SQLite::Database& db, const std::string& trade_id) {
  SQLite::Statement q(db, "DELETE FROM trade_excursions WHERE trade_id = ?");
  q.bind(1, trade_id);
  q.exec();
}

// Loads the whole table in one query, so that a caller walking many trades can look each up by id.
// Should an id occur twice, emplace keeps the first row.
std::unordered_map<std::string, ImportedMoney> imported_money(SQLite::Database& db) {
  std::unordered_map<std::string, ImportedMoney> out;
  SQLite::Statement q(db, "SELECT trade_id, gross_pnl, fees FROM imported_trades");
  while (q.executeStep())
    out.emplace(q.getColumn(0).getString(), ImportedMoney{q.getColumn(1).getDouble(), q.getColumn(2).getDouble()});
  return out;
}

// The account is bound once here and stays bound through the resets in find. The binding points at
// the text of account_id_, which must therefore stay unchanged as long as the lookup is used.
FingerprintLookup::FingerprintLookup(SQLite::Database& db, const std::string& account_id)
    : account_id_(account_id),
      stored_(db, "SELECT 1 FROM imported_trades WHERE account_id = ? AND fingerprint = ?"),
      retired_(db, "SELECT state FROM retired_imports WHERE account_id = ? AND fingerprint = ?") {
  stored_.bindNoCopy(1, account_id_);
  retired_.bindNoCopy(1, account_id_);
}

// A stored trade wins over a retired record of the same fingerprint, so a trade imported again
// after a deletion is reported as stored.
Fingerprint FingerprintLookup::find(const std::string& fingerprint) {
  stored_.reset();
  stored_.bindNoCopy(2, fingerprint);
  if (stored_.executeStep()) return Fingerprint::stored;
  retired_.reset();
  retired_.bindNoCopy(2, fingerprint);
  if (!retired_.executeStep()) return Fingerprint::unknown;
  // The state is either "deleted" or taken as merged.
  return retired_.getColumn(0).getString() == "deleted" ? Fingerprint::deleted : Fingerprint::merged;
}

// Call this before the trade's imported_trades row is removed. A trade without such a row adds
// nothing, and the join skips rows whose account no longer exists.
void remember_deleted_import(SQLite::Database& db, const std::string& trade_id) {
  SQLite::Statement own(db,
                        "INSERT OR REPLACE INTO retired_imports (account_id, fingerprint, state, trade_id) "
                        "SELECT i.account_id, i.fingerprint, 'deleted', '' FROM imported_trades i "
                        "JOIN accounts a ON a.id = i.account_id WHERE i.trade_id = ?");
  own.bind(1, trade_id);
  own.exec();
  // Trades merged into this one disappear with it. If A was merged into B and B is now deleted,
  // A's record turns from merged to deleted and no longer points at a trade.
  SQLite::Statement merged(
      db, "UPDATE retired_imports SET state = 'deleted', trade_id = '' WHERE trade_id = ? AND state = 'merged'");
  merged.bind(1, trade_id);
  merged.exec();
}

// Records that the trade's fingerprint now lives on in into_trade_id; like the deletion, it needs
// the imported_trades row to be there still.
void remember_merged_import(SQLite::Database& db, const std::string& trade_id, const std::string& into_trade_id) {
  SQLite::Statement own(db,
                        "INSERT OR REPLACE INTO retired_imports (account_id, fingerprint, state, trade_id) "
                        "SELECT i.account_id, i.fingerprint, 'merged', ? FROM imported_trades i "
                        "JOIN accounts a ON a.id = i.account_id WHERE i.trade_id = ?");
  own.bind(1, into_trade_id);
  own.bind(2, trade_id);
  own.exec();
  // Keeps chains one step long. If A went into B and B now goes into C, A's record is pointed at
  // C, so deleting C later finds both A and B.
  SQLite::Statement moved(db, "UPDATE retired_imports SET trade_id = ? WHERE trade_id = ? AND state = 'merged'");
  moved.bind(1, into_trade_id);
  moved.bind(2, trade_id);
  moved.exec();
}

// Lifts only a deletion, so that the fingerprint can be imported again. A merged one stays on
// record, because its trade is still part of another.
void forget_deleted_import(SQLite::Database& db, const std::string& account_id, const std::string& fingerprint) {
  SQLite::Statement q(db, "DELETE FROM retired_imports WHERE account_id = ? AND fingerprint = ? AND state = 'deleted'");
  q.bind(1, account_id);
  q.bind(2, fingerprint);
  q.exec();
}

}  // namespace kovra
