// The write phase: one transaction inserts what the reading staged, then
// commits once; and the restore into an empty journal.
#include <algorithm>
#include <stdexcept>

#include "common/log.h"
#include "common/values.h"
#include "exchange/exchange.h"
#include "exchange/import/import.h"
#include "exchange/import/rules.h"
#include "exchange/review_tables.h"
#include "exchange/saved_filter_rows.h"
#include "store/desk_records.h"
#include "store/store.h"
#include "store/trade_rows.h"

namespace kovra::importing {

Json Import::store(bool restore, bool* replaced) {
  int imported = 0, skipped = 0, rejected = 0, accounts_imported = 0, accounts_skipped = 0;
  WriteTransaction tx(db_);
  bool replacing = restore && replace_empty_journal();
  if (replaced) *replaced = replacing;
  for (const Json& entry : accounts_) store_account(entry, accounts_imported, accounts_skipped, replacing);

  std::unordered_set<std::string> known;
  SQLite::Statement ids(db_, "SELECT id FROM accounts");
  while (ids.executeStep()) known.insert(ids.getColumn(0).getString());
  if (replacing) activate_restored_account(known);
  std::string fallback = get_active_account_id(db_).value_or("");

  TradeRows rows(db_);
  std::vector<ImageResult*> to_commit;
  for (auto& t : trades_) {
    if (t.verdict == Verdict::skipped) {
      ++skipped;
      continue;
    }
    if (t.verdict == Verdict::rejected) {
      ++rejected;
      if (!t.error.empty()) log_warning("import rejected one trade: %s", t.error.c_str());
      continue;
    }
    try {
      // Another request may have stored it since the streaming pass.
      if (exists(trade_exists_, t.id)) {
        ++skipped;
        continue;
      }
      const TradeColumns& c = t.columns;
      TradeRow row;
      row.id = t.id;
      row.date = c.date;
      row.time = c.time;
      row.instrument = c.instrument;
      row.model_type = c.model_type;
      row.direction = c.direction;
      row.entry_price = c.entry_price;
      row.exit_price = c.exit_price;
      row.risk_amount = c.risk_amount;
      row.pnl = c.pnl;
      row.contracts = c.contracts;
      row.outcome = c.outcome;
      row.notes = c.notes;
      row.tags = c.tags;
      row.created_at = c.created_at;
      row.updated_at = c.updated_at;
      row.account_id = known.contains(t.account_ref) ? t.account_ref : fallback;
      rows.insert_trade(row);
      for (ImageResult* r : t.images) {
        if (r->state == ImageState::ignored) continue;
        if (r->state != ImageState::stored) throw std::runtime_error(r->error);
        const std::string filename = r->filename.value_or(r->id + r->ext);
        const std::string thumbnail = spool_.read(r->thumb_at, r->thumb_size);
        rows.insert_image({r->id, t.id, filename, r->filepath.native(), thumbnail, r->sort_order});
        to_commit.push_back(r);
      }
      ++imported;
    } catch (const std::exception& e) {
      ++rejected;
      log_warning("import rejected one trade: %s: %s", failure_kind(e).c_str(), e.what());
    }
  }
  Json counts = {{"imported", imported},
                 {"skipped", skipped},
                 {"rejected", rejected},
                 {"accounts_imported", accounts_imported},
                 {"accounts_skipped", accounts_skipped}};
  store_desk_lists(known, counts);
  store_platform_tables(db_, platform_rows_);
  store_review_tables(db_, platform_rows_, replacing);
  store_saved_filters(db_, platform_rows_);
  tx.commit();
  for (ImageResult* r : to_commit) r->committed = true;
  return counts;
}

// ---- restore into an empty journal ----------------------------------------
// An empty journal (a fresh install has its default account and nothing
// else) is replaced by the file's accounts, inside the import's write
// transaction, so that no trade can arrive between the check and the
// delete. A file without any account entry keeps the journal's accounts:
// the journal must never be left without one.
bool Import::replace_empty_journal() {
  if (!journal_is_empty(db_)) return false;
  bool has_account =
      std::any_of(accounts_.begin(), accounts_.end(), [](const Json& e) { return accepted_id(e, "id").has_value(); });
  if (!has_account) return false;
  db_.exec("DELETE FROM accounts");
  return true;
}

// The account the file names active, else the first one, becomes active;
// with no account stored at all nothing may be committed.
void Import::activate_restored_account(const std::unordered_set<std::string>& known) {
  if (known.empty()) throw std::runtime_error("none of the file's accounts could be stored");
  std::optional<std::string> wanted = file_active_id_ ? normalize_uuid(*file_active_id_) : std::nullopt;
  SQLite::Statement first(db_, "SELECT id FROM accounts ORDER BY sort_order, created_at LIMIT 1");
  if (!wanted || !known.contains(*wanted)) wanted = first.executeStep() ? first.getColumn(0).getString() : "";
  SQLite::Statement set(db_, "INSERT OR REPLACE INTO account_settings (key, value) VALUES ('active_account_id', ?)");
  set.bind(1, *wanted);
  set.exec();
}
// ---- end of restore into an empty journal ----------------------------------

void Import::store_account(const Json& entry, int& imported, int& skipped, bool keep_sort_order) {
  auto id = accepted_id(entry, "id");
  if (!id) return;
  try {
    SQLite::Statement found(db_, "SELECT 1 FROM accounts WHERE id = ?");
    found.bind(1, *id);
    if (found.executeStep()) {
      ++skipped;
      return;
    }
    std::string name = first_code_points(unicode_trim(text_field(entry, "name", "")), 80);
    if (name.empty()) name = "Imported Account";
    AccountRow row;
    row.id = *id;
    row.name = name;
    row.starting_balance = account_amount(entry, "starting_balance", 50000.0);
    row.daily_loss_limit = account_amount(entry, "daily_loss_limit", 0.0);
    auto sort_order = entry.find("sort_order");
    if (keep_sort_order && sort_order != entry.end() && reads_as_number(*sort_order))
      row.sort_order = int_field(entry, "sort_order", 0);
    const std::string created_at = text_field(entry, "created_at", local_now_iso());
    row.created_at = created_at;
    insert_account(db_, row);
    ++imported;
  } catch (const std::exception& e) {
    log_warning("import rejected one account: %s: %s", failure_kind(e).c_str(), e.what());
  }
}

// --- desk: account rules and trading days ---------------------------------
// Merged by identifier once the accounts are in: the rules by their
// account, a day by its account and date. A stored entry is left as it is.
// An entry of an unknown account, or with a value the routes would refuse,
// is rejected with a warning. The counters appear only for lists the
// document has, so the answer to an older document is as before.
void Import::store_desk_lists(const std::unordered_set<std::string>& known, Json& counts) {
  for (const auto& [key, entries] : desk_lists_) {
    const bool rules = key == "account_rules";
    const std::string prefix = rules ? "rules_" : "days_";
    int imported = 0, skipped = 0, rejected = 0;
    for (const Json& entry : entries) {
      try {
        auto account = accepted_id(entry, "account_id");
        if (!account || !known.contains(*account)) throw BadValue("account_id names no account");
        int stored = rules ? store_rules_entry(*account, entry) : store_day_entry(*account, entry);
        (stored ? imported : skipped) += 1;
      } catch (const std::exception& e) {
        ++rejected;
        log_warning("import rejected one %s entry: %s: %s", key.c_str(), failure_kind(e).c_str(), e.what());
      }
    }
    counts[prefix + "imported"] = imported;
    counts[prefix + "skipped"] = skipped;
    counts[prefix + "rejected"] = rejected;
  }
}

// 1 when stored, 0 when the account already has rules; throws when refused.
int Import::store_rules_entry(const std::string& account, const Json& entry) {
  if (load_rules(db_, account)) return 0;
  AccountRules r;
  if (auto refusal = read_rules(entry, &r)) throw BadValue(*refusal);
  save_rules(db_, account, r, text_field(entry, "updated_at", local_now_iso()));
  return 1;
}

int Import::store_day_entry(const std::string& account, const Json& entry) {
  auto date = entry.find("date");
  if (date == entry.end() || !date->is_string() || !is_calendar_date(date->get_ref<const std::string&>()))
    throw BadValue("Invalid date");
  const std::string& day_date = date->get_ref<const std::string&>();
  if (load_day(db_, account, day_date)) return 0;
  TradingDay d;
  if (auto refusal = read_day(entry, &d)) throw BadValue(*refusal);
  if (day_is_empty(d)) throw BadValue("empty entry");
  std::string now = local_now_iso();
  save_day(db_, account, day_date, d, text_field(entry, "created_at", now), text_field(entry, "updated_at", now));
  return 1;
}
// --- end desk ----------------------------------------------------------------

}  // namespace kovra::importing

namespace kovra {

// ---- restore into an empty journal ----------------------------------------
// Empty: no trade, and no row in any table that belongs to an account (the
// rules and trading days of an account, and whatever such tables come
// later), so that replacing the accounts loses nothing the user wrote.
bool journal_is_empty(SQLite::Database& db) {
  if (SQLite::Statement(db, "SELECT 1 FROM trades LIMIT 1").executeStep()) return false;
  SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  while (tables.executeStep()) {
    std::string table = tables.getColumn(0).getString();
    SQLite::Statement owner(db, "SELECT 1 FROM pragma_foreign_key_list(?) WHERE \"table\" = 'accounts'");
    owner.bind(1, table);
    if (!owner.executeStep()) continue;
    std::string quoted = "\"";
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (SQLite::Statement(db, "SELECT 1 FROM " + quoted + "\" LIMIT 1").executeStep()) return false;
  }
  return true;
}
// ---- end of restore into an empty journal ----------------------------------

}  // namespace kovra
