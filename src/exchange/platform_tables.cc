/*
 * Writes the tables of platform data into an export document and merges them back on import.
 * Export walks TABLES and hands each query to append_row_list. Import walks pairs of key and store
 * function; each function takes one JSON row, reads it through the typed helpers, and logs and
 * drops a row that fails its checks. Rows belonging to an account or a trade are inserted through
 * a SELECT on that parent table, so accounts and trades must be stored first. No store function
 * catches exceptions, so a database error reaches the caller before it commits.
 */
#include "exchange/platform_tables.h"

#include <cmath>

#include "common/log.h"
#include "common/values.h"
#include "exchange/export_lists.h"
#include "store/fill_rows.h"
#include "store/store.h"
#include "store/trade_rows.h"

namespace kovra {
namespace {

// One exported table. The key names the document's member and needs a partner in
// store_platform_tables: without one, is_platform_table_key would accept the member but its rows
// would be passed over.
struct Table {
  const char* key;
  const char* select;  // the exported rows, in a stable order
  // Columns written only where they hold a value: rows stored before the
  // column existed export as they did.
  std::initializer_list<const char*> when_set = {};
};

// Seeded built-in instruments come with the program and are not exported.
const Table TABLES[] = {
    {"instruments",
     "SELECT root, name, tick_size, point_value, currency FROM instruments WHERE user_defined = 1 ORDER BY root"},
    {"fee_profiles", "SELECT account_id, root, fee_per_side FROM fee_profiles ORDER BY account_id, root"},
    {"imported_trades",
     "SELECT trade_id, account_id, fingerprint, platform, contract, exit_date, exit_time, gross_pnl, fees, "
     "peak_contracts, entry_utc, exit_utc FROM imported_trades ORDER BY rowid",
     {"peak_contracts", "entry_utc", "exit_utc"}},
    {"fills",
     "SELECT id, trade_id, account_id, import_id, platform, platform_account, instrument, contract, side, quantity, "
     "price, time_utc, file_time, fees, fees_from_file, line, seq FROM fills ORDER BY rowid"},
    {"retired_imports",
     "SELECT account_id, fingerprint, state, trade_id FROM retired_imports ORDER BY account_id, fingerprint"},
    {"trade_excursions", "SELECT trade_id, mae, mfe, etd FROM trade_excursions ORDER BY rowid"},
    {"platform_memory", "SELECT kind, scope, name, value FROM platform_memory ORDER BY kind, scope, name"},
};

// Null means the key is absent; a JSON null still gives a pointer, a difference store_fill relies
// on. The pointer refers into the row and lives no longer than it.
const Json* field(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

// Converts nothing: a number or a null counts as missing, so a required field fails its check and
// an optional one takes the caller's default. An empty text is a value.
std::optional<std::string> text(const Json& row, const char* key) {
  const Json* v = field(row, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Numbers written as texts give nothing. NaN has to be stopped here because it would slip through
// the callers' range checks: NaN < 0 is false.
std::optional<double> finite_number(const Json& row, const char* key) {
  const Json* v = field(row, key);
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The same rule as the instrument route: ASCII letters and digits, upper case.
std::optional<std::string> root_of(const Json& row) {
  auto root = text(row, "root");
  // The limit counts bytes, before any letter is changed.
  if (!root || root->empty() || root->size() > 12) return std::nullopt;
  // Upper-cases in place, then tests the result: "mes" becomes "MES", while "M-S" or any non-ASCII
  // byte refuses the whole root.
  for (char& c : *root) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return root;
}

// Tick size and point value must both be above zero; a missing name or currency does not refuse
// the row.
void store_instrument(SQLite::Database& db, const Json& row) {
  auto root = root_of(row);
  auto tick = finite_number(row, "tick_size");
  auto point = finite_number(row, "point_value");
  if (!root || !tick || !point || *tick <= 0 || *point <= 0) {
    log_warning("import left out one instrument: not a valid instrument entry");
    return;
  }
  SQLite::Statement own(db, "SELECT user_defined FROM instruments WHERE root = ?");
  own.bind(1, *root);
  // A stored row with user_defined 0 does not return here, so the document's values for a built-in
  // root go on to put_instrument.
  if (own.executeStep() && own.getColumn(0).getInt() != 0) return;  // the user's own row stays
  // Ends the read, which may still stand on a row, before put_instrument runs on the same
  // connection.
  own.reset();
  const std::string name = text(row, "name").value_or("");
  const std::string currency = text(row, "currency").value_or("USD");
  put_instrument(db, {*root, name, *tick, *point, currency}, InstrumentOwner::user);
}

// A fee of zero is valid; only a missing, non-finite or negative one refuses the row.
void store_fee_profile(SQLite::Database& db, const Json& row) {
  auto account = text(row, "account_id");
  auto id = account ? normalize_uuid(*account) : std::nullopt;
  auto root = root_of(row);
  auto fee = finite_number(row, "fee_per_side");
  if (!id || !root || !fee || *fee < 0) {
    log_warning("import left out one fee profile entry: not a valid entry");
    return;
  }
  // The SELECT yields the account's id only if that account exists. An unknown account gives no
  // row, so nothing is inserted and no error is raised; OR IGNORE leaves a conflicting stored row
  // untouched.
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO fee_profiles (account_id, root, fee_per_side) "
                        "SELECT id, ?, ? FROM accounts WHERE id = ?");
  ins.bind(1, *root);
  ins.bind(2, *fee);
  ins.bind(3, *id);
  ins.exec();
}

// Accepts JSON integers only: 3 gives 3, while 3.0 and "3" give nothing.
std::optional<std::int64_t> whole(const Json& row, const char* key) {
  const Json* v = field(row, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

// The record follows its trade's account, which the import may have moved
// to the active account when the document's account was unknown.
void store_imported_trade(SQLite::Database& db, const Json& row) {
  auto trade = text(row, "trade_id");
  auto id = trade ? normalize_uuid(*trade) : std::nullopt;
  auto fingerprint = text(row, "fingerprint");
  if (!id || !fingerprint || fingerprint->empty()) {
    log_warning("import left out one imported-trade record: not a valid entry");
    return;
  }
  // The trade's id and account_id come from the trades row, not from the document, whose own
  // account_id is never read. An unknown trade selects nothing and inserts nothing.
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO imported_trades (trade_id, account_id, fingerprint, platform, "
                        "contract, exit_date, exit_time, gross_pnl, fees, peak_contracts, entry_utc, exit_utc) "
                        "SELECT id, account_id, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? FROM trades WHERE id = ?");
  ins.bind(1, *fingerprint);
  ins.bind(2, text(row, "platform").value_or(""));
  ins.bind(3, text(row, "contract").value_or(""));
  ins.bind(4, text(row, "exit_date").value_or(""));
  ins.bind(5, text(row, "exit_time").value_or(""));
  ins.bind(6, finite_number(row, "gross_pnl").value_or(0.0));
  ins.bind(7, finite_number(row, "fees").value_or(0.0));
  // The three optional columns take parameters 8 to 10. A bind without a value stores NULL, so a
  // column left out on export does not come back as 0. The counter must advance in both branches
  // for the trade id to land on 11.
  int at = 8;
  for (const char* key : {"peak_contracts", "entry_utc", "exit_utc"}) {
    if (auto v = whole(row, key))
      ins.bind(at++, *v);
    else
      ins.bind(at++);
  }
  ins.bind(at, *id);
  ins.exec();
}

// What the platform import remembers; the table's own checks keep its kinds.
void store_platform_memory(SQLite::Database& db, const Json& row) {
  auto kind = text(row, "kind"), scope = text(row, "scope"), name = text(row, "name"), value = text(row, "value");
  // Scope, name and value may be empty but not absent. The kind is tested here because OR IGNORE
  // skips a row that breaks a CHECK without a word, and the refusal would not be logged.
  if (!kind || !scope || !name || !value ||
      (*kind != "account_map" && *kind != "price_scale" && *kind != "time_zone")) {
    log_warning("import left out one remembered platform setting: not a valid entry");
    return;
  }
  SQLite::Statement ins(db, "INSERT OR IGNORE INTO platform_memory (kind, scope, name, value) VALUES (?, ?, ?, ?)");
  ins.bind(1, *kind);
  ins.bind(2, *scope);
  ins.bind(3, *name);
  ins.bind(4, *value);
  ins.exec();
}

// A fill follows its trade (and the trade's account); one whose trade is
// not in the journal, or whose values the import could not have written,
// is left out.
void store_fill(SQLite::Database& db, const Json& row) {
  auto fill = text(row, "id");
  auto id = fill ? normalize_uuid(*fill) : std::nullopt;
  auto trade = text(row, "trade_id");
  auto trade_id = trade ? normalize_uuid(*trade) : std::nullopt;
  auto side = text(row, "side");
  auto quantity = whole(row, "quantity");
  auto price = finite_number(row, "price");
  auto time = text(row, "time_utc");
  auto fees = finite_number(row, "fees");
  // The key must be present, but its value may be null; any other value must be an integer of at
  // least 1.
  const Json* line = field(row, "line");
  bool line_ok = line && (line->is_null() || (line->is_number_integer() && line->get<std::int64_t>() > 0));
  // Price has no sign check, so zero and negative prices pass. The time only has to parse; the
  // text is stored as the document has it.
  if (!id || !trade_id || !side || (*side != "buy" && *side != "sell") || !quantity || *quantity <= 0 || !price ||
      !time || !parse_utc_text(*time) || !fees || *fees < 0 || !line_ok) {
    log_warning("import left out one fill: not a valid entry");
    return;
  }
  // Parameter 1 is the fill's own id, 2 to 15 follow the column list after account_id, and 16
  // picks the trade that supplies trade_id and account_id. A new column shifts every bind number
  // after it.
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO fills (id, trade_id, account_id, import_id, platform, "
                        "platform_account, instrument, contract, side, quantity, price, time_utc, file_time, fees, "
                        "fees_from_file, line, seq) SELECT ?, id, account_id, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? "
                        "FROM trades WHERE id = ?");
  ins.bind(1, *id);
  ins.bind(2, text(row, "import_id").value_or(""));
  ins.bind(3, text(row, "platform").value_or(""));
  ins.bind(4, text(row, "platform_account").value_or(""));
  ins.bind(5, text(row, "instrument").value_or(""));
  ins.bind(6, text(row, "contract").value_or(""));
  ins.bind(7, *side);
  ins.bind(8, *quantity);
  ins.bind(9, *price);
  ins.bind(10, *time);
  ins.bind(11, text(row, "file_time").value_or(""));
  ins.bind(12, *fees);
  // Any non-zero integer is stored as 1; an absent or non-integer value is stored as 0.
  ins.bind(13, whole(row, "fees_from_file").value_or(0) != 0 ? 1 : 0);
  // Null stays NULL, so a fill without a line number keeps that state through export and import.
  if (line->is_null())
    ins.bind(14);
  else
    ins.bind(14, line->get<std::int64_t>());
  ins.bind(15, whole(row, "seq").value_or(0));
  ins.bind(16, *trade_id);
  ins.exec();
}

// Tied to an account only, so the row is stored even when the trade it names is not in the
// journal.
void store_retired_import(SQLite::Database& db, const Json& row) {
  auto account = text(row, "account_id");
  auto id = account ? normalize_uuid(*account) : std::nullopt;
  auto fingerprint = text(row, "fingerprint");
  auto state = text(row, "state");
  if (!id || !fingerprint || fingerprint->empty() || !state || (*state != "deleted" && *state != "merged")) {
    log_warning("import left out one retired import fingerprint: not a valid entry");
    return;
  }
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO retired_imports (account_id, fingerprint, state, trade_id) "
                        "SELECT id, ?, ?, ? FROM accounts WHERE id = ?");
  ins.bind(1, *fingerprint);
  ins.bind(2, *state);
  // Bound as the document has it, neither normalized nor looked up in trades; absent becomes an
  // empty text.
  ins.bind(3, text(row, "trade_id").value_or(""));
  ins.bind(4, *id);
  ins.exec();
}

// All three values are needed and zero is allowed; one missing or negative value drops the whole
// row rather than storing part of it.
void store_trade_excursions(SQLite::Database& db, const Json& row) {
  auto trade = text(row, "trade_id");
  auto id = trade ? normalize_uuid(*trade) : std::nullopt;
  auto mae = finite_number(row, "mae"), mfe = finite_number(row, "mfe"), etd = finite_number(row, "etd");
  if (!id || !mae || !mfe || !etd || *mae < 0 || *mfe < 0 || *etd < 0) {
    log_warning("import left out one trade's excursions: not a valid entry");
    return;
  }
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO trade_excursions (trade_id, mae, mfe, etd) SELECT id, ?, ?, ? FROM "
                        "trades WHERE id = ?");
  ins.bind(1, *mae);
  ins.bind(2, *mfe);
  ins.bind(3, *etd);
  ins.bind(4, *id);
  ins.exec();
}

}  // namespace

// Members are written in the order of TABLES, and a table added there is exported without a change
// here.
void append_platform_tables(SQLite::Database& db, JsonWriter& w, const std::function<void()>& maybe_flush) {
  for (const auto& table : TABLES) append_row_list(db, w, table.key, table.select, maybe_flush, table.when_set);
}

// Compares the exact text, case included, against the same list the export uses.
bool is_platform_table_key(std::string_view key) {
  for (const auto& table : TABLES)
    if (key == table.key) return true;
  return false;
}

void store_platform_tables(SQLite::Database& db, const PlatformTableRows& rows) {
  using Store = void (*)(SQLite::Database&, const Json&);
  // A new entry in TABLES needs a pair here as well, since rows under a key without one are
  // skipped with no log line.
  const std::pair<const char*, Store> order[] = {
      {"instruments", store_instrument},         {"fee_profiles", store_fee_profile},
      {"imported_trades", store_imported_trade}, {"fills", store_fill},
      {"retired_imports", store_retired_import}, {"trade_excursions", store_trade_excursions},
      {"platform_memory", store_platform_memory}};
  for (const auto& [key, store] : order) {
    auto it = rows.find(key);
    // A document without this key has nothing to merge, and the stored table stays as it is.
    if (it == rows.end()) continue;
    // A refused row returns normally and the next one is tried, but an exception leaves both loops
    // and, uncaught in Import::store, prevents its commit.
    for (const Json& row : it->second) store(db, row);
  }
}

}  // namespace kovra
