// The store: files of earlier layouts brought up to date, the default
// account, the active-account repair and fallback, and the constraints.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/log.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

// The log lines expected from a full run of the migrations, in order and without their
// 20-character prefix. The order matters, since tests compare whole lists, take entry 0 for
// migration 1 and skip three entries to begin at migration 4. Versions 16 and 17 have no entry, so
// position and version part ways at the end: the sixteenth entry is version 18.
const char* const MIGRATION_LINES[] = {
    "[INFO] kovra: Applied migration 1: add outcome column to trades (v1.0 \xe2\x86\x92 v1.0.1)",
    "[INFO] kovra: Applied migration 2: add account_id column to trades (v1.0.1 \xe2\x86\x92 v1.1)",
    "[INFO] kovra: Applied migration 3: add daily_loss_limit column to accounts (v1.1 \xe2\x86\x92 v1.2)",
    "[INFO] kovra: Applied migration 4: add instruments table",
    "[INFO] kovra: Applied migration 5: add fee_profiles table",
    "[INFO] kovra: Applied migration 6: add imported_trades table",
    "[INFO] kovra: Applied migration 7: add account_rules table",
    "[INFO] kovra: Applied migration 8: add trading_days table",
    "[INFO] kovra: Applied migration 9: add peak and instants to imported_trades",
    "[INFO] kovra: Applied migration 10: add platform_memory table",
    "[INFO] kovra: Applied migration 11: add fills table",
    "[INFO] kovra: Applied migration 12: add retired_imports table",
    "[INFO] kovra: Applied migration 13: add trade_excursions table",
    "[INFO] kovra: Applied migration 14: add playbooks, mistakes and trade_reviews tables",
    "[INFO] kovra: Applied migration 15: add account_day_starts table",
    "[INFO] kovra: Applied migration 18: add saved_filters table",
};
// Expected after the migration lines when the stored pointer is absent or matches no account id
// exactly. It comes once, because the repaired pointer is valid at the next start.
const char* const REPAIR_LINE = "[INFO] kovra: Repaired active_account_id to first-available account";
// Expected once for each call that finds no valid pointer, as the lookup leaves the stored value
// as it is.
const char* const FALLBACK_LINE = "[ERROR] kovra: get_active_account_id: no valid active account found at request time";

// The trades table of the first layout: no outcome, no account_id.
const char* const FIRST_LAYOUT = R"(
CREATE TABLE trades (
    id TEXT PRIMARY KEY, date TEXT NOT NULL, time TEXT DEFAULT '', instrument TEXT DEFAULT 'NQ',
    model_type TEXT NOT NULL CHECK(model_type IN ('continuation', 'reversal')),
    direction TEXT NOT NULL CHECK(direction IN ('long', 'short')),
    entry_price REAL, exit_price REAL, risk_amount REAL NOT NULL DEFAULT 0, pnl REAL NOT NULL DEFAULT 0,
    contracts INTEGER DEFAULT 1, notes TEXT DEFAULT '', tags TEXT DEFAULT '',
    created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')));
CREATE TABLE trade_images (
    id TEXT PRIMARY KEY, trade_id TEXT NOT NULL REFERENCES trades(id) ON DELETE CASCADE,
    filename TEXT NOT NULL, filepath TEXT NOT NULL, thumbnail TEXT DEFAULT '',
    sort_order INTEGER DEFAULT 0, created_at TEXT DEFAULT (datetime('now')));
CREATE TABLE account_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO trades (id, date, model_type, direction, pnl) VALUES ('t1', '2024-03-01', 'reversal', 'long', 10);
INSERT INTO trades (id, date, model_type, direction, pnl) VALUES ('t2', '2024-03-02', 'continuation', 'short', -5);
)";

// Trades with account_id and an accounts table from before daily_loss_limit.
const char* const ACCOUNTS_LAYOUT = R"(
CREATE TABLE trades (
    id TEXT PRIMARY KEY, date TEXT NOT NULL, time TEXT DEFAULT '', instrument TEXT DEFAULT 'NQ',
    model_type TEXT NOT NULL CHECK(model_type IN ('continuation', 'reversal')),
    direction TEXT NOT NULL CHECK(direction IN ('long', 'short')),
    entry_price REAL, exit_price REAL, risk_amount REAL NOT NULL DEFAULT 0, pnl REAL NOT NULL DEFAULT 0,
    contracts INTEGER DEFAULT 1, outcome TEXT DEFAULT '' CHECK(outcome IN ('', 'win', 'loss', 'breakeven')),
    notes TEXT DEFAULT '', tags TEXT DEFAULT '', created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now')), account_id TEXT DEFAULT '');
CREATE TABLE accounts (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, starting_balance REAL NOT NULL DEFAULT 50000,
    sort_order INTEGER DEFAULT 0, created_at TEXT DEFAULT (datetime('now')));
CREATE TABLE account_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO accounts (id, name, sort_order, created_at) VALUES
    ('aaaaaaaa-0000-4000-8000-000000000001', 'Late', 1, '2024-01-01 00:00:00'),
    ('aaaaaaaa-0000-4000-8000-000000000002', 'Second', 0, '2024-02-01 00:00:00'),
    ('aaaaaaaa-0000-4000-8000-000000000003', 'First', 0, '2024-01-15 00:00:00');
INSERT INTO trades (id, date, model_type, direction, account_id) VALUES ('t1', '2024-03-01', 'reversal', 'long', '');
)";
// The account that comes first by sort_order and then by created_at. 'Late' is the oldest but has
// sort_order 1; 'Second' and 'First' tie at 0, and 15 January comes before 1 February. It was
// inserted last and has the highest id, so picking by insertion or by id would give another
// account and fail the tests.
const std::string FIRST_ACCOUNT = "aaaaaaaa-0000-4000-8000-000000000003";

// A program directory with its log set up; the file is built by raw SQL.
struct Journal {
  // Members are initialised in the order of declaration, so dir must stay above data, and data
  // above the two paths built from it.
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path db_path = data / "trades.db";
  fs::path log = data / "kovra.log";

  // With no SQL the database file is not created here, which leaves that to the code under test.
  // The log is set up first, so that what init_db reports can be read back from this journal's own
  // file.
  explicit Journal(const std::string& sql = "") {
    // SQLite creates a missing file but not a missing directory, so this has to come before any
    // database is opened.
    fs::create_directories(data);
    log_setup(log);
    if (!sql.empty()) {
      // OPEN_CREATE is needed because the file does not exist yet. The connection is opened
      // directly and not through get_db, so the old layout is written by plain SQL alone, and it
      // closes at the end of this block, before a test calls init_db.
      SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(sql);
    }
  }
  std::string log_text() const { return read_file(log); }
  // Splits the log at its newlines. Each line must end with one, because the next line is taken to
  // start right after it, and must hold at least the 20 characters that are cut off.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::string text = log_text();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      // For a line starting at 0 with its newline at 90, this takes 70 characters from position
      // 20, which leaves the text from the level mark on.
      lines.push_back(text.substr(start + 20, end - start - 20));  // without the time stamp
      start = end + 1;
    }
    return lines;
  }
  // Runs the SQL on a connection of its own and gives one string for each row, so it sees only
  // what other connections have committed. A NULL reads as empty text, so the result cannot tell
  // NULL from ''. Reals come as SQLite writes them, 50000 as "50000.0".
  std::vector<std::string> query(const std::string& sql) const {
    auto db = get_db(db_path);
    SQLite::Statement q(db, sql);
    std::vector<std::string> out;
    while (q.executeStep()) {
      std::string row;
      // The bar goes before each column but the first, so the values 't1', '' and 'x' become
      // "t1||x".
      for (int i = 0; i < q.getColumnCount(); ++i) row += (i ? "|" : "") + q.getColumn(i).getString();
      out.push_back(row);
    }
    return out;
  }
  // The names come in table order, which lets a test tell a column added later, at the end, from
  // one that was in the CREATE TABLE. A table that does not exist gives an empty list.
  std::vector<std::string> columns(const std::string& table) const {
    return query("SELECT name FROM pragma_table_info('" + table + "')");
  }
  // Gives "" both for a missing row and for an empty value. The account_settings table must exist,
  // or the query throws.
  std::string pointer() const {
    auto rows = query("SELECT value FROM account_settings WHERE key = 'active_account_id'");
    return rows.empty() ? "" : rows[0];
  }
};

// Returns a new vector on each call, so a test can append the repair line to its own copy.
std::vector<std::string> all_migration_lines() { return {std::begin(MIGRATION_LINES), std::end(MIGRATION_LINES)}; }

TEST(Store, NewDatabaseGetsTheSchemaAllMigrationsAndTheDefaultAccount) {
  Journal j;
  init_db(j.db_path);
  // A new file logs the same lines as an upgraded one, although its trades table already has the
  // outcome column in its place among the others.
  EXPECT_EQ(j.log_lines(), all_migration_lines());
  EXPECT_EQ(j.query("SELECT version, description FROM schema_migrations ORDER BY version"),
            std::vector<std::string>(
                {"1|add outcome column to trades (v1.0 \xe2\x86\x92 v1.0.1)",
                 "2|add account_id column to trades (v1.0.1 \xe2\x86\x92 v1.1)",
                 "3|add daily_loss_limit column to accounts (v1.1 \xe2\x86\x92 v1.2)", "4|add instruments table",
                 "5|add fee_profiles table", "6|add imported_trades table", "7|add account_rules table",
                 "8|add trading_days table", "9|add peak and instants to imported_trades",
                 "10|add platform_memory table", "11|add fills table", "12|add retired_imports table",
                 "13|add trade_excursions table", "14|add playbooks, mistakes and trade_reviews tables",
                 "15|add account_day_starts table", "18|add saved_filters table"}));
  // Here outcome stands before notes, while in an upgraded file it follows updated_at. Code that
  // reads trades must therefore go by column name and not by position.
  EXPECT_EQ(j.columns("trades"),
            std::vector<std::string>({"id", "date", "time", "instrument", "model_type", "direction", "entry_price",
                                      "exit_price", "risk_amount", "pnl", "contracts", "outcome", "notes", "tags",
                                      "created_at", "updated_at", "account_id"}));
  EXPECT_EQ(j.columns("accounts"), std::vector<std::string>({"id", "name", "starting_balance", "daily_loss_limit",
                                                             "sort_order", "created_at"}));
  // The name filter leaves out the indexes SQLite makes by itself for primary keys and unique
  // constraints, whose names start with sqlite_autoindex.
  EXPECT_EQ(
      j.query("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
      std::vector<std::string>({"idx_fills_trade", "idx_images_trade", "idx_imported_trades_entry",
                                "idx_playbook_criteria", "idx_trade_review_mistakes", "idx_trade_reviews_playbook",
                                "idx_trades_account", "idx_trades_date", "idx_trades_model"}));
  auto accounts = j.query("SELECT id, name, starting_balance, daily_loss_limit, sort_order FROM accounts");
  // An ASSERT, because the next lines index the first row and must not run on an empty result.
  ASSERT_EQ(accounts.size(), 1u);
  // The id differs from run to run, so it is read from the row, as the 36 characters of a UUID in
  // text form. The comparison of the whole row then also shows that the id ends exactly there.
  std::string id = accounts[0].substr(0, 36);
  EXPECT_EQ(accounts[0], id + "|Main Account|50000.0|0.0|0");
  EXPECT_EQ(j.pointer(), id);
  EXPECT_EQ(j.query("PRAGMA journal_mode"), std::vector<std::string>({"wal"}));

  // A second start has nothing to do and says nothing.
  std::string log_before = j.log_text();
  init_db(j.db_path);
  EXPECT_EQ(j.log_text(), log_before);
  EXPECT_EQ(j.query("SELECT id FROM accounts"), std::vector<std::string>({id}));
  // Versions 1 to 15 and 18 make sixteen rows, so the second start recorded nothing twice.
  EXPECT_EQ(j.query("SELECT COUNT(*) FROM schema_migrations"), std::vector<std::string>({"16"}));
}

TEST(Store, FirstLayoutGainsColumnsAtTheEndAndItsTradesJoinTheDefaultAccount) {
  Journal j(FIRST_LAYOUT);
  init_db(j.db_path);
  EXPECT_EQ(j.log_lines(), all_migration_lines());
  auto cols = j.columns("trades");
  ASSERT_EQ(cols.size(), 17u);
  // ALTER TABLE can add a column only at the end, so the two new ones follow updated_at in the
  // order of migrations 1 and 2.
  EXPECT_EQ(std::vector<std::string>(cols.end() - 3, cols.end()),
            std::vector<std::string>({"updated_at", "outcome", "account_id"}));
  std::string id = j.query("SELECT id FROM accounts")[0];
  // The empty middle field is the outcome: old trades get '' and no result worked out from their
  // pnl, though t1 has 10 and t2 has -5.
  EXPECT_EQ(j.query("SELECT id, outcome, account_id FROM trades ORDER BY id"),
            std::vector<std::string>({"t1||" + id, "t2||" + id}));
  EXPECT_EQ(j.query("SELECT starting_balance FROM accounts"), std::vector<std::string>({"50000.0"}));
  // The added outcome column carries its CHECK.
  auto db = get_db(j.db_path);
  EXPECT_THROW(db.exec("UPDATE trades SET outcome = 'maybe' WHERE id = 't1'"), SQLite::Exception);
}

TEST(Store, TradesWithoutAnAccountJoinTheNewDefaultAccount) {
  // Covers the three ways a trade can lack a usable account. t1 and t2 existed before the ALTER
  // and so take its default '', t3 holds NULL, and t4 names an account that does not exist.
  Journal j(std::string(FIRST_LAYOUT) + R"(
ALTER TABLE trades ADD COLUMN outcome TEXT DEFAULT '';
ALTER TABLE trades ADD COLUMN account_id TEXT DEFAULT '';
INSERT INTO trades (id, date, model_type, direction, account_id) VALUES ('t3', '2024-03-03', 'reversal', 'long', NULL);
INSERT INTO trades (id, date, model_type, direction, account_id) VALUES ('t4', '2024-03-04', 'reversal', 'long', 'gone');
)");
  init_db(j.db_path);
  // Both columns were there, so only the versions are recorded.
  EXPECT_EQ(j.log_lines(), all_migration_lines());
  std::string id = j.query("SELECT id FROM accounts")[0];
  // '' and NULL are both filled with the new account's id, while any text already there is kept,
  // so t4 stays with 'gone'.
  EXPECT_EQ(j.query("SELECT id, account_id FROM trades ORDER BY id"),
            std::vector<std::string>({"t1|" + id, "t2|" + id, "t3|" + id, "t4|gone"}));
}

TEST(Store, LegacyStartingBalanceCountsOnlyWhenItIsAFiniteDecimal) {
  // Each pair is the stored text and the balance expected from it. Outer spaces, a sign and an
  // exponent are accepted, so "-3e2" gives -300.0. "1e999" has the form of a number but is too
  // large for a double, and "12,5" is refused as a whole, not read as 12. Whatever is refused
  // gives the default of 50000.
  const std::pair<const char*, const char*> cases[] = {
      {"1234.5", "1234.5"}, {" 250 ", "250.0"}, {"-3e2", "-300.0"},   {"abc", "50000.0"},  {"", "50000.0"},
      {"nan", "50000.0"},   {"inf", "50000.0"}, {"1e999", "50000.0"}, {"12,5", "50000.0"},
  };
  for (const auto& [text, balance] : cases) {
    // The text goes into the SQL between single quotes, so a case must not contain one.
    Journal j(std::string(FIRST_LAYOUT) + "INSERT INTO account_settings VALUES ('starting_balance', '" + text + "');");
    ASSERT_NO_THROW(init_db(j.db_path)) << text;
    EXPECT_EQ(j.query("SELECT name, starting_balance FROM accounts"),
              std::vector<std::string>({std::string("Main Account|") + balance}))
        << text;
    // The old setting stays as it was written, spaces included; the account gets a converted copy.
    EXPECT_EQ(j.query("SELECT value FROM account_settings WHERE key = 'starting_balance'"),
              std::vector<std::string>({text}));
  }
}

TEST(Store, AccountsWithoutDailyLossLimitGainItAndThePointerIsRepairedOnce) {
  // No pointer at all, an id that no account has, and an existing id in capitals. The last is
  // invalid too, because ids are compared exactly, and the repair has to store the lower-case
  // form.
  const char* const pointers[] = {nullptr, "aaaaaaaa-0000-4000-8000-00000000dead",
                                  "AAAAAAAA-0000-4000-8000-000000000003"};
  for (const char* pointer : pointers) {
    std::string sql = ACCOUNTS_LAYOUT;
    if (pointer) sql += std::string("INSERT INTO account_settings VALUES ('active_account_id', '") + pointer + "');";
    Journal j(sql);
    init_db(j.db_path);
    std::vector<std::string> expected = all_migration_lines();
    // The repair is logged after the last migration, so the line goes at the end.
    expected.push_back(REPAIR_LINE);
    EXPECT_EQ(j.log_lines(), expected) << (pointer ? pointer : "no pointer");
    EXPECT_EQ(j.pointer(), FIRST_ACCOUNT);
    EXPECT_EQ(j.columns("accounts").back(), "daily_loss_limit");
    EXPECT_EQ(j.query("SELECT DISTINCT daily_loss_limit FROM accounts"), std::vector<std::string>({"0.0"}));
    // Accounts existed: no default account, and the trade without one stays so.
    EXPECT_EQ(j.query("SELECT COUNT(*) FROM accounts"), std::vector<std::string>({"3"}));
    // Here adoption does not happen, unlike in a file where the default account had to be created:
    // with three accounts present, the owner of the trade is left open.
    EXPECT_EQ(j.query("SELECT account_id FROM trades"), std::vector<std::string>({""}));

    std::string log_before = j.log_text();
    init_db(j.db_path);
    EXPECT_EQ(j.log_text(), log_before);
  }
}

// The pointer names 'Late', which is not the first account in order. A repair that ran without
// need would change the value, and the test would see it.
TEST(Store, AValidPointerIsLeftAlone) {
  Journal j(std::string(ACCOUNTS_LAYOUT) +
            "INSERT INTO account_settings VALUES ('active_account_id', 'aaaaaaaa-0000-4000-8000-000000000001');");
  init_db(j.db_path);
  EXPECT_EQ(j.log_lines(), all_migration_lines());
  EXPECT_EQ(j.pointer(), "aaaaaaaa-0000-4000-8000-000000000001");
}

TEST(Store, ActiveAccountFallsBackToTheFirstAccountWithAnErrorEachCall) {
  Journal j(ACCOUNTS_LAYOUT);
  init_db(j.db_path);
  auto db = get_db(j.db_path);
  // init_db has already repaired the missing pointer, so this call finds a valid one.
  EXPECT_EQ(get_active_account_id(db), FIRST_ACCOUNT);
  db.exec("UPDATE account_settings SET value = 'nobody' WHERE key = 'active_account_id'");
  // Counted before the two calls, so that the slice below holds only what they logged.
  std::size_t lines = j.log_lines().size();
  EXPECT_EQ(get_active_account_id(db), FIRST_ACCOUNT);
  EXPECT_EQ(get_active_account_id(db), FIRST_ACCOUNT);
  auto after = j.log_lines();
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(lines), after.end()),
            std::vector<std::string>({FALLBACK_LINE, FALLBACK_LINE}));
  // The lookup returns a fallback but does not write it back; the stored pointer is repaired by
  // init_db.
  EXPECT_EQ(j.pointer(), "nobody");

  db.exec("DELETE FROM accounts");
  // With no account left there is nothing to fall back to, and callers must be ready for an empty
  // optional.
  EXPECT_EQ(get_active_account_id(db), std::nullopt);
}

// Shows that the versions of one run stand or fall together, while the log keeps what was written
// before the failure.
TEST(Store, AFailedMigrationIsLoggedAndNothingOfTheRunIsRecorded) {
  // A trigger makes the recording of version 2 fail.
  Journal j(std::string(FIRST_LAYOUT) + R"(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL,
                                applied_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TRIGGER refuse_two BEFORE INSERT ON schema_migrations WHEN NEW.version = 2
BEGIN SELECT RAISE(ABORT, 'disk says no'); END;
)");
  EXPECT_THROW(init_db(j.db_path), std::exception);
  auto lines = j.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  // Migration 1 was logged as applied before version 2 failed, and its line stays in the log
  // although its record is undone.
  EXPECT_EQ(lines[0], MIGRATION_LINES[0]);
  EXPECT_EQ(lines[1],
            "[ERROR] kovra: Migration 2 FAILED: add account_id column to trades (v1.0.1 \xe2\x86\x92 v1.1) "
            "\xe2\x80\x94 disk says no");
  // Version 1 is gone as well, so a later start begins again from the first migration and not from
  // the one that failed.
  EXPECT_TRUE(j.query("SELECT version FROM schema_migrations").empty());
  // The query itself would throw without an accounts table, so the table is there after the
  // failure, but the default account is not.
  EXPECT_TRUE(j.query("SELECT id FROM accounts").empty());

  // The next start, with the obstacle gone, completes every step.
  {
    // The inner block closes this connection before init_db opens the file again.
    auto db = get_db(j.db_path);
    db.exec("DROP TRIGGER refuse_two");
  }
  init_db(j.db_path);
  EXPECT_EQ(j.query("SELECT version FROM schema_migrations ORDER BY version"),
            std::vector<std::string>(
                {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "18"}));
  // Fifteen columns of the first layout and the two added ones: the failed attempt neither left a
  // column behind that stops the second run nor kept one from being added.
  EXPECT_EQ(j.columns("trades").size(), 17u);
}

TEST(Store, ConstraintsCascadeAndExactIdentifiers) {
  Journal j;
  init_db(j.db_path);
  // SQLite leaves foreign keys off by default on each new connection, so the refusal of the orphan
  // image and the cascade below depend on get_db turning them on.
  auto db = get_db(j.db_path);
  db.exec("INSERT INTO trades (id, date, model_type, direction) VALUES ('t1', '2024-01-01', 'reversal', 'short')");
  // Each statement breaks one rule: an unknown model_type, an unknown direction, an unknown
  // outcome, a missing date, and an image whose trade does not exist.
  const char* const refused[] = {
      "INSERT INTO trades (id, date, model_type, direction) VALUES ('x1', '2024-01-01', 'scalp', 'long')",
      "INSERT INTO trades (id, date, model_type, direction) VALUES ('x2', '2024-01-01', 'reversal', 'up')",
      "INSERT INTO trades (id, date, model_type, direction, outcome) VALUES ('x3', '2024-01-01', 'reversal', "
      "'long', 'maybe')",
      "INSERT INTO trades (id, model_type, direction) VALUES ('x4', 'reversal', 'long')",
      "INSERT INTO trade_images (id, trade_id, filename, filepath) VALUES ('i0', 'no-such-trade', 'a', '/a')",
  };
  for (const char* sql : refused) EXPECT_THROW(db.exec(sql), SQLite::Exception) << sql;

  db.exec("INSERT INTO trade_images (id, trade_id, filename, filepath) VALUES ('i1', 't1', 'a.png', '/a.png')");
  db.exec("INSERT INTO trade_images (id, trade_id, filename, filepath) VALUES ('i2', 't1', 'b.png', '/b.png')");
  EXPECT_EQ(db.exec("DELETE FROM trades WHERE id = 'T1'"), 0);  // letter case matters
  // The count covers the rows deleted directly. The two images removed by the cascade are not in
  // it, so it is 1 and not 3.
  EXPECT_EQ(db.exec("DELETE FROM trades WHERE id = 't1'"), 1);
  EXPECT_EQ(j.query("SELECT COUNT(*) FROM trade_images"), std::vector<std::string>({"0"}));
}

// A journal of the last layout before platform imports: versions 1 to 3
// recorded. Its instruments table was made by hand (as a later version
// might) and holds one corrected row, which the seeding must not touch.
TEST(Store, PlatformTablesAreAddedToAnEarlierLayoutAndCascade) {
  // The recorded descriptions differ from the real ones, so the run must go by version number
  // alone to skip the first three migrations.
  Journal j(std::string(ACCOUNTS_LAYOUT) + R"(
ALTER TABLE accounts ADD COLUMN daily_loss_limit REAL NOT NULL DEFAULT 0;
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL,
                                applied_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO schema_migrations (version, description) VALUES (1, 'a'), (2, 'b'), (3, 'c');
CREATE TABLE instruments (root TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', tick_size REAL NOT NULL,
    point_value REAL NOT NULL, currency TEXT NOT NULL DEFAULT 'USD', user_defined INTEGER NOT NULL DEFAULT 0);
INSERT INTO instruments VALUES ('MNQ', 'Mine', 0.25, 2.5, 'USD', 1);
)");
  init_db(j.db_path);
  // Skips the entries for versions 1 to 3, which are recorded already and must not be logged
  // again.
  std::vector<std::string> expected(std::begin(MIGRATION_LINES) + 3, std::end(MIGRATION_LINES));
  expected.push_back(REPAIR_LINE);
  EXPECT_EQ(j.log_lines(), expected);
  // ES was missing and is added by the seeding with 50.0. MNQ keeps its own name, its point value
  // of 2.5 and its user_defined mark, since an existing root is not overwritten.
  EXPECT_EQ(j.query("SELECT root, name, point_value, user_defined FROM instruments WHERE root IN ('MNQ', 'ES') "
                    "ORDER BY root"),
            std::vector<std::string>({"ES|E-mini S&P 500|50.0|0", "MNQ|Mine|2.5|1"}));

  auto db = get_db(j.db_path);
  const std::string a1 = "aaaaaaaa-0000-4000-8000-000000000001", a2 = "aaaaaaaa-0000-4000-8000-000000000002";
  // p1 and p3 share an account and p2 has the other, so one fingerprint can be tried both across
  // accounts and within one.
  db.exec(
      "INSERT INTO trades (id, date, model_type, direction, account_id) VALUES ('p1', '2024-01-01', "
      "'reversal', 'long', '" +
      a1 + "'), ('p2', '2024-01-01', 'reversal', 'long', '" + a2 +
      "'), "
      "('p3', '2024-01-01', 'reversal', 'long', '" +
      a1 + "')");
  db.exec("INSERT INTO imported_trades (trade_id, account_id, fingerprint) VALUES ('p1', '" + a1 +
          "', 'fp'), "
          "('p2', '" +
          a2 + "', 'fp')");  // one fingerprint, two accounts
  // p3 exists and has no import row yet, so it can only be the repeated pair of account and
  // fingerprint that is refused.
  EXPECT_THROW(
      db.exec("INSERT INTO imported_trades (trade_id, account_id, fingerprint) VALUES ('p3', '" + a1 + "', 'fp')"),
      SQLite::Exception);
  // The fingerprint is new for this account, which leaves the missing trade as the reason for the
  // refusal.
  EXPECT_THROW(
      db.exec("INSERT INTO imported_trades (trade_id, account_id, fingerprint) VALUES ('none', '" + a1 + "', 'x')"),
      SQLite::Exception);
  db.exec("INSERT INTO fee_profiles VALUES ('" + a1 + "', 'MNQ', 0.5), ('" + a2 + "', 'MNQ', 0.6)");
  // The first refusal is for an account that does not exist, the second for a negative fee on one
  // that does.
  EXPECT_THROW(db.exec("INSERT INTO fee_profiles VALUES ('nobody', 'MNQ', 0.5)"), SQLite::Exception);
  EXPECT_THROW(db.exec("INSERT INTO fee_profiles VALUES ('" + a1 + "', 'MES', -1)"), SQLite::Exception);

  db.exec("DELETE FROM trades WHERE id = 'p1'");
  db.exec("DELETE FROM accounts WHERE id = '" + a2 + "'");
  // The row of p1 went with its trade. The row of p2 stays although its account was deleted, so
  // import rows follow the trade and not the account.
  EXPECT_EQ(j.query("SELECT trade_id FROM imported_trades"), std::vector<std::string>({"p2"}));
  // Fee profiles do follow the account: the one for a2 was deleted with it.
  EXPECT_EQ(j.query("SELECT account_id FROM fee_profiles"), std::vector<std::string>({a1}));
}

TEST(Store, OpeningAMissingFileCreatesItWithoutTables) {
  Journal j;
  { auto db = get_db(j.db_path); }
  // Checked before the query below, because query opens the file through get_db as well and would
  // create it.
  EXPECT_TRUE(fs::exists(j.db_path));
  // get_db alone builds no schema, so init_db has to run before anything that needs the tables.
  EXPECT_TRUE(j.query("SELECT name FROM sqlite_master WHERE type = 'table'").empty());
}

}  // namespace
}  // namespace kovra::test
