#include "store/store.h"

#include <sqlite3.h>

#include <functional>
#include <set>
#include <vector>

#include "common/log.h"
#include "common/refusal.h"
#include "common/values.h"
#include "platform/platform.h"
#include "store/saved_filters.h"
#include "store/trade_filter.h"
#include "store/trade_rows.h"

namespace kovra {
namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

constexpr const char* SCHEMA_TRADES = R"(CREATE TABLE IF NOT EXISTS trades (
    id TEXT PRIMARY KEY,
    date TEXT NOT NULL,
    time TEXT DEFAULT '',
    instrument TEXT DEFAULT 'NQ',
    model_type TEXT NOT NULL CHECK(model_type IN ('continuation', 'reversal')),
    direction TEXT NOT NULL CHECK(direction IN ('long', 'short')),
    entry_price REAL,
    exit_price REAL,
    risk_amount REAL NOT NULL DEFAULT 0,
    pnl REAL NOT NULL DEFAULT 0,
    contracts INTEGER DEFAULT 1,
    outcome TEXT DEFAULT '' CHECK(outcome IN ('', 'win', 'loss', 'breakeven')),
    notes TEXT DEFAULT '',
    tags TEXT DEFAULT '',
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
))";

constexpr const char* SCHEMA_IMAGES = R"(CREATE TABLE IF NOT EXISTS trade_images (
    id TEXT PRIMARY KEY,
    trade_id TEXT NOT NULL REFERENCES trades(id) ON DELETE CASCADE,
    filename TEXT NOT NULL,
    filepath TEXT NOT NULL,
    thumbnail TEXT DEFAULT '',
    sort_order INTEGER DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now'))
))";

constexpr const char* SCHEMA_ACCOUNTS = R"(CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    starting_balance REAL NOT NULL DEFAULT 50000,
    daily_loss_limit REAL NOT NULL DEFAULT 0,
    sort_order INTEGER DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now'))
))";

constexpr const char* SCHEMA_REST[] = {
    "CREATE INDEX IF NOT EXISTS idx_trades_date ON trades(date)",
    "CREATE INDEX IF NOT EXISTS idx_trades_model ON trades(model_type)",
    "CREATE INDEX IF NOT EXISTS idx_images_trade ON trade_images(trade_id)",
    "CREATE TABLE IF NOT EXISTS account_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    R"(CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    description TEXT NOT NULL,
    applied_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
};

void mig_add_outcome_column(SQLite::Database& db) {
  if (!table_has_column(db, "trades", "outcome"))
    db.exec(
        "ALTER TABLE trades ADD COLUMN outcome TEXT DEFAULT '' "
        "CHECK(outcome IN ('', 'win', 'loss', 'breakeven'))");
}

void mig_add_account_id_column(SQLite::Database& db) {
  if (!table_has_column(db, "trades", "account_id"))
    db.exec("ALTER TABLE trades ADD COLUMN account_id TEXT DEFAULT ''");
  db.exec("CREATE INDEX IF NOT EXISTS idx_trades_account ON trades(account_id)");
}

void mig_add_daily_loss_limit(SQLite::Database& db) {
  if (!table_has_column(db, "accounts", "daily_loss_limit"))
    db.exec("ALTER TABLE accounts ADD COLUMN daily_loss_limit REAL NOT NULL DEFAULT 0");
}

// --- platform files: instruments, fee profiles, imported-trade records ------

// The instrument table starts as the built-in one. `user_defined` marks rows
// the user added or corrected: only those belong to the journal's data (the
// export carries them), the others come with the program.
void mig_create_instruments(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS instruments (
    root TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    tick_size REAL NOT NULL CHECK(tick_size > 0),
    point_value REAL NOT NULL CHECK(point_value > 0),
    currency TEXT NOT NULL DEFAULT 'USD',
    user_defined INTEGER NOT NULL DEFAULT 0
))");
  SQLite::Statement seed(db,
                         "INSERT OR IGNORE INTO instruments (root, name, tick_size, point_value, currency, "
                         "user_defined) VALUES (?, ?, ?, ?, ?, 0)");
  for (const auto& i : platform::builtin_instruments()) {
    seed.reset();
    seed.bind(1, i.root);
    seed.bind(2, i.name);
    seed.bind(3, i.tick_size);
    seed.bind(4, i.point_value);
    seed.bind(5, i.currency);
    seed.exec();
  }
}

// Fees per side per contract, per account and root symbol; they go with
// their account.
void mig_create_fee_profiles(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS fee_profiles (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    root TEXT NOT NULL,
    fee_per_side REAL NOT NULL CHECK(fee_per_side >= 0),
    PRIMARY KEY (account_id, root)
))");
}

// What an imported trade keeps beyond the trade row: its fingerprint (one
// per account, so a re-import finds it), the platform, the contract month,
// the exit and the money split. It goes with its trade.
void mig_create_imported_trades(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS imported_trades (
    trade_id TEXT PRIMARY KEY REFERENCES trades(id) ON DELETE CASCADE,
    account_id TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    platform TEXT NOT NULL DEFAULT '',
    contract TEXT NOT NULL DEFAULT '',
    exit_date TEXT NOT NULL DEFAULT '',
    exit_time TEXT NOT NULL DEFAULT '',
    gross_pnl REAL NOT NULL DEFAULT 0,
    fees REAL NOT NULL DEFAULT 0,
    UNIQUE (account_id, fingerprint)
))");
}

// Prop-firm rules of an account, at most one row per account; the daily
// loss limit stays on the account itself. Amounts of 0 switch a rule off.
// The rows go with their account by the cascade.
void mig_create_account_rules(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS account_rules (
    account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    kind TEXT NOT NULL DEFAULT 'evaluation' CHECK(kind IN ('personal', 'evaluation', 'funded')),
    profit_target REAL NOT NULL DEFAULT 0,
    max_drawdown REAL NOT NULL DEFAULT 0,
    drawdown_mode TEXT NOT NULL DEFAULT 'end_of_day' CHECK(drawdown_mode IN ('static', 'end_of_day', 'trade_close')),
    drawdown_lock REAL NOT NULL DEFAULT 0,
    consistency_pct REAL NOT NULL DEFAULT 0,
    min_trading_days INTEGER NOT NULL DEFAULT 0,
    min_day_result REAL NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))");
}

// The daily journal: one entry per account and date.
void mig_create_trading_days(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS trading_days (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    date TEXT NOT NULL,
    plan TEXT NOT NULL DEFAULT '',
    review TEXT NOT NULL DEFAULT '',
    mood INTEGER CHECK(mood BETWEEN 1 AND 5),
    discipline INTEGER CHECK(discipline BETWEEN 1 AND 5),
    tags TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (account_id, date)
))");
}

// An imported trade keeps the largest position it held (its contracts are
// those entered) and its entry and exit instants in UTC seconds, by which a
// trade from another export of the same session is recognised.
void mig_add_imported_trade_instants(SQLite::Database& db) {
  db.exec("ALTER TABLE imported_trades ADD COLUMN peak_contracts INTEGER");
  db.exec("ALTER TABLE imported_trades ADD COLUMN entry_utc INTEGER");
  db.exec("ALTER TABLE imported_trades ADD COLUMN exit_utc INTEGER");
  db.exec("CREATE INDEX IF NOT EXISTS idx_imported_trades_entry ON imported_trades (account_id, entry_utc)");
}

// What the platform import remembers between files: which journal account a
// platform's account goes to, a price scale per journal account and root,
// the zone last chosen per platform. kind names the setting, scope and name
// its key.
void mig_create_platform_memory(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS platform_memory (
    kind TEXT NOT NULL CHECK(kind IN ('account_map', 'price_scale', 'time_zone')),
    scope TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    value TEXT NOT NULL,
    PRIMARY KEY (kind, scope, name)
))");
}

// The executions an imported trade is derived from, each with the import it
// came in and the trade it belongs to (they go with the trade). A fill a
// split made, to carry the position from one trade to the next, has no line.
void mig_create_fills(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS fills (
    id TEXT PRIMARY KEY,
    trade_id TEXT NOT NULL REFERENCES trades(id) ON DELETE CASCADE,
    account_id TEXT NOT NULL,
    import_id TEXT NOT NULL DEFAULT '',
    platform TEXT NOT NULL DEFAULT '',
    platform_account TEXT NOT NULL DEFAULT '',
    instrument TEXT NOT NULL DEFAULT '',
    contract TEXT NOT NULL DEFAULT '',
    side TEXT NOT NULL CHECK(side IN ('buy', 'sell')),
    quantity INTEGER NOT NULL CHECK(quantity > 0),
    price REAL NOT NULL,
    time_utc TEXT NOT NULL,
    file_time TEXT NOT NULL DEFAULT '',
    fees REAL NOT NULL DEFAULT 0 CHECK(fees >= 0),
    fees_from_file INTEGER NOT NULL DEFAULT 0,
    line INTEGER,
    seq INTEGER NOT NULL DEFAULT 0
))");
  db.exec("CREATE INDEX IF NOT EXISTS idx_fills_trade ON fills(trade_id)");
}

// Fingerprints of imported trades that are no trade of their own any more:
// deleted by the user (a re-import of the file leaves them out unless asked
// to bring them back) or merged into another trade (`trade_id`).
void mig_create_retired_imports(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS retired_imports (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    fingerprint TEXT NOT NULL,
    state TEXT NOT NULL CHECK(state IN ('deleted', 'merged')),
    trade_id TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (account_id, fingerprint)
))");
}

// Playbooks and mistake labels are shared by every account (a setup is the
// trader's); a trade's review names one playbook, the criteria of it the
// trade met, its mistakes and a grade, and goes with its trade. The seeded
// labels have fixed identifiers, so a review of one of them means the same
// label in every journal; `user_defined` marks a row the user added or
// changed.
void mig_create_playbooks(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS playbooks (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    colour TEXT NOT NULL DEFAULT '',
    archived INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))");
  db.exec(R"(CREATE TABLE IF NOT EXISTS playbook_criteria (
    id TEXT PRIMARY KEY,
    playbook_id TEXT NOT NULL REFERENCES playbooks(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0
))");
  db.exec("CREATE INDEX IF NOT EXISTS idx_playbook_criteria ON playbook_criteria(playbook_id)");
  db.exec(R"(CREATE TABLE IF NOT EXISTS mistakes (
    id TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    archived INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    user_defined INTEGER NOT NULL DEFAULT 0
))");
  db.exec(R"(CREATE TABLE IF NOT EXISTS trade_reviews (
    trade_id TEXT PRIMARY KEY REFERENCES trades(id) ON DELETE CASCADE,
    playbook_id TEXT REFERENCES playbooks(id),
    grade TEXT CHECK(grade IN ('A', 'B', 'C', 'D', 'E', 'F')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))");
  db.exec("CREATE INDEX IF NOT EXISTS idx_trade_reviews_playbook ON trade_reviews(playbook_id)");
  db.exec(R"(CREATE TABLE IF NOT EXISTS trade_review_criteria (
    trade_id TEXT NOT NULL REFERENCES trade_reviews(trade_id) ON DELETE CASCADE,
    criterion_id TEXT NOT NULL REFERENCES playbook_criteria(id) ON DELETE CASCADE,
    PRIMARY KEY (trade_id, criterion_id)
))");
  db.exec(R"(CREATE TABLE IF NOT EXISTS trade_review_mistakes (
    trade_id TEXT NOT NULL REFERENCES trade_reviews(trade_id) ON DELETE CASCADE,
    mistake_id TEXT NOT NULL REFERENCES mistakes(id),
    PRIMARY KEY (trade_id, mistake_id)
))");
  db.exec("CREATE INDEX IF NOT EXISTS idx_trade_review_mistakes ON trade_review_mistakes(mistake_id)");
  constexpr const char* SEEDED[][2] = {
      {"0c5d2a11-7e0b-4b6a-9a51-000000000001", "Moved stop"},   {"0c5d2a11-7e0b-4b6a-9a51-000000000002", "Early exit"},
      {"0c5d2a11-7e0b-4b6a-9a51-000000000003", "Chased entry"}, {"0c5d2a11-7e0b-4b6a-9a51-000000000004", "Oversized"},
      {"0c5d2a11-7e0b-4b6a-9a51-000000000005", "No setup"},
  };
  SQLite::Statement seed(db,
                         "INSERT OR IGNORE INTO mistakes (id, label, sort_order, user_defined) VALUES (?, ?, ?, 0)");
  for (int i = 0; i < 5; ++i) {
    seed.reset();
    seed.bind(1, SEEDED[i][0]);
    seed.bind(2, SEEDED[i][1]);
    seed.bind(3, i);
    seed.exec();
  }
}

// An account's optional start of the trading day (a time and an IANA zone);
// it goes with its account.
void mig_create_account_day_starts(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS account_day_starts (
    account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    starts_at TEXT NOT NULL,
    time_zone TEXT NOT NULL
))");
}

// How far an imported trade went against and for the position, and how much
// of the best it gave back by the exit, in money, where its file states them.
void mig_create_trade_excursions(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS trade_excursions (
    trade_id TEXT PRIMARY KEY REFERENCES trades(id) ON DELETE CASCADE,
    mae REAL NOT NULL CHECK(mae >= 0),
    mfe REAL NOT NULL CHECK(mfe >= 0),
    etd REAL NOT NULL CHECK(etd >= 0)
))");
}

struct Migration {
  int version;
  const char* description;
  void (*step)(SQLite::Database&);
};

const Migration MIGRATIONS[] = {
    {1, "add outcome column to trades (v1.0 \xe2\x86\x92 v1.0.1)", mig_add_outcome_column},
    {2, "add account_id column to trades (v1.0.1 \xe2\x86\x92 v1.1)", mig_add_account_id_column},
    {3, "add daily_loss_limit column to accounts (v1.1 \xe2\x86\x92 v1.2)", mig_add_daily_loss_limit},
    {4, "add instruments table", mig_create_instruments},
    {5, "add fee_profiles table", mig_create_fee_profiles},
    {6, "add imported_trades table", mig_create_imported_trades},
    {7, "add account_rules table", mig_create_account_rules},
    {8, "add trading_days table", mig_create_trading_days},
    {9, "add peak and instants to imported_trades", mig_add_imported_trade_instants},
    {10, "add platform_memory table", mig_create_platform_memory},
    {11, "add fills table", mig_create_fills},
    {12, "add retired_imports table", mig_create_retired_imports},
    {13, "add trade_excursions table", mig_create_trade_excursions},
    {14, "add playbooks, mistakes and trade_reviews tables", mig_create_playbooks},
    {15, "add account_day_starts table", mig_create_account_day_starts},
    {18, "add saved_filters table", mig_create_saved_filters},
};

void apply_migrations(SQLite::Database& db) {
  std::set<int> applied;
  SQLite::Statement q(db, "SELECT version FROM schema_migrations");
  while (q.executeStep()) applied.insert(q.getColumn(0).getInt());
  for (const auto& m : MIGRATIONS) {
    if (applied.count(m.version)) continue;
    try {
      m.step(db);
      SQLite::Statement ins(db, "INSERT INTO schema_migrations (version, description) VALUES (?, ?)");
      ins.bind(1, m.version);
      ins.bind(2, m.description);
      ins.exec();
      log_info("Applied migration %d: %s", m.version, m.description);
    } catch (const std::exception& e) {
      log_error("Migration %d FAILED: %s \xe2\x80\x94 %s", m.version, m.description, e.what());
      throw;
    }
  }
}

std::optional<std::string> read_pointer(SQLite::Database& db) {
  SQLite::Statement q(db, "SELECT value FROM account_settings WHERE key = 'active_account_id'");
  if (q.executeStep()) return q.getColumn(0).getString();
  return std::nullopt;
}

std::optional<std::string> first_account(SQLite::Database& db) {
  SQLite::Statement q(db, "SELECT id FROM accounts ORDER BY sort_order ASC, created_at ASC LIMIT 1");
  if (q.executeStep()) return q.getColumn(0).getString();
  return std::nullopt;
}

void set_pointer(SQLite::Database& db, const std::string& id) {
  SQLite::Statement q(db, "INSERT OR REPLACE INTO account_settings (key, value) VALUES ('active_account_id', ?)");
  q.bind(1, id);
  q.exec();
}

void repair_active_account(SQLite::Database& db) {
  auto pointer = read_pointer(db);
  if (pointer && account_exists(db, *pointer)) return;
  if (auto first = first_account(db)) {
    set_pointer(db, *first);
    log_info("Repaired active_account_id to first-available account");
  }
}

// The legacy balance counts only when it is a finite decimal number: NaN
// would become NULL in a NOT NULL column and fail every start, and infinity
// cannot be written as JSON.
double legacy_starting_balance(SQLite::Database& db) {
  SQLite::Statement q(db, "SELECT value FROM account_settings WHERE key = 'starting_balance'");
  if (!q.executeStep()) return 50000.0;
  auto value = parse_decimal(q.getColumn(0).getString(), false);
  if (!value || !std::isfinite(*value)) return 50000.0;
  return *value;
}

}  // namespace

bool account_exists(SQLite::Database& db, const std::string& id) {
  SQLite::Statement q(db, "SELECT 1 FROM accounts WHERE id = ?");
  q.bind(1, id);
  return q.executeStep();
}

std::string account_id_of(std::string_view text) {
  auto id = normalize_uuid(text);
  if (!id) throw Refusal{400, "Invalid account id"};
  return *id;
}

void require_account(SQLite::Database& db, const std::string& id) {
  if (!account_exists(db, id)) throw Refusal{404, "Account not found"};
}

// SQLite counts every allocation under one process-wide mutex unless told
// not to. Every request opens its own connection and reads the schema anew,
// which is allocation-heavy, so with the counting on, request threads queue
// on that one mutex. It must be switched off before SQLite starts, hence at
// static initialisation.
[[maybe_unused]] const int sqlite_memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

SQLite::Database get_db(const std::filesystem::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
  db.setBusyTimeout(BUSY_TIMEOUT_MS);
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA foreign_keys=ON");
  // Every request opens and closes its own connection, so the one closing
  // is often the last: SQLite would then checkpoint the WAL and delete it
  // under an exclusive lock, and requests opening meanwhile would sleep in
  // the busy handler. The WAL is kept instead and checkpointed as it grows
  // (SQLite's automatic checkpoints while writing); what it holds is as
  // durable either way.
  int persist = 1;
  sqlite3_file_control(db.getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  register_trade_filter_functions(db);
  return db;
}

bool table_has_column(SQLite::Database& db, const std::string& table, const std::string& column) {
  // Table names come from the migrations' fixed list only.
  SQLite::Statement q(db, "SELECT name FROM pragma_table_info(?)");
  q.bind(1, table);
  while (q.executeStep())
    if (q.getColumn(0).getString() == column) return true;
  return false;
}

void init_db(const std::filesystem::path& db_path) {
  auto db = get_db(db_path);
  db.exec(SCHEMA_TRADES);
  db.exec(SCHEMA_IMAGES);
  db.exec(SCHEMA_ACCOUNTS);
  for (const char* sql : SCHEMA_REST) db.exec(sql);

  WriteTransaction tx(db);
  apply_migrations(db);
  SQLite::Statement count(db, "SELECT COUNT(*) FROM accounts");
  count.executeStep();
  if (count.getColumn(0).getInt64() == 0) {
    std::string id = new_uuid();
    insert_account(db, {id, "Main Account", legacy_starting_balance(db), 0.0, 0, std::nullopt});
    SQLite::Statement own(db, "UPDATE trades SET account_id = ? WHERE account_id IS NULL OR account_id = ''");
    own.bind(1, id);
    own.exec();
    set_pointer(db, id);
  }
  count.reset();
  repair_active_account(db);
  tx.commit();
  // Nothing else runs yet: empty the WAL now, so that requests never read
  // through a large one left by an earlier run.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::optional<std::string> get_active_account_id(SQLite::Database& db) {
  auto pointer = read_pointer(db);
  if (pointer && account_exists(db, *pointer)) return pointer;
  log_error("get_active_account_id: no valid active account found at request time");
  return first_account(db);
}

Json column_value(const SQLite::Column& c) {
  switch (c.getType()) {
    case SQLITE_INTEGER:
      return c.getInt64();
    case SQLITE_FLOAT:
      return c.getDouble();
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_BLOB:
      return std::string(static_cast<const char*>(c.getBlob()), static_cast<size_t>(c.getBytes()));
    default:
      return c.getString();
  }
}

Json row_to_dict(const SQLite::Statement& stmt) {
  Json row = Json::object();
  int n = stmt.getColumnCount();
  for (int i = 0; i < n; ++i) row[stmt.getColumnName(i)] = column_value(stmt.getColumn(i));
  return row;
}

Json rows_to_list(SQLite::Statement& stmt) {
  Json rows = Json::array();
  while (stmt.executeStep()) rows.push_back(row_to_dict(stmt));
  return rows;
}

void bind_json(SQLite::Statement& stmt, int index, const Json& v) {
  if (v.is_null())
    stmt.bind(index);
  else if (v.is_boolean())
    stmt.bind(index, static_cast<int64_t>(v.get<bool>() ? 1 : 0));
  else if (v.is_number_integer() || v.is_number_unsigned())
    stmt.bind(index, v.get<int64_t>());
  else if (v.is_number_float())
    stmt.bind(index, v.get<double>());
  else if (v.is_string())
    stmt.bind(index, v.get_ref<const std::string&>());
  else
    stmt.bind(index, v.dump());
}

}  // namespace kovra
