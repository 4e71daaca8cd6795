/*
 * Moves playbooks, reviews, marks, mistake labels and trading-day starts between the database and
 * the export document. The export walks TABLES and hands each query to append_row_list; the import
 * takes rows already grouped by key, and logs and skips the ones that fail their checks. Order
 * matters on import: mistakes and playbooks go in first because reviews and marks look them up in
 * SQL. The id sets returned by store_playbooks and store_reviews then decide which criteria and
 * marks may follow. The inserts use OR IGNORE, so on a clash the stored row wins.
 */
#include "exchange/review_tables.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "common/log.h"
#include "common/values.h"
#include "exchange/export_lists.h"
#include "store/reviews.h"
#include "store/store.h"
#include "store/trading_day.h"

namespace kovra {
namespace {

// The export and is_review_table_key both read this array, so a list added to it is written and
// recognised at once, but it is stored only when store_review_tables handles its key too.
struct Table {
  const char* key;
  const char* select;  // the exported rows, in a stable order
};

// The mistake list is exported once it is not the seeded one untouched:
// five rows none of which the user added or changed.
const Table TABLES[] = {
    {"playbooks",
     "SELECT id, name, description, colour, archived, sort_order, created_at, updated_at FROM playbooks "
     "ORDER BY sort_order, created_at, id"},
    {"playbook_criteria",
     "SELECT id, playbook_id, text, sort_order FROM playbook_criteria ORDER BY playbook_id, sort_order, id"},
    {"mistakes",
     "SELECT id, label, archived, sort_order FROM mistakes WHERE (SELECT COUNT(*) FROM mistakes) != 5 OR "
     "(SELECT SUM(user_defined) FROM mistakes) > 0 ORDER BY sort_order, id"},
    {"trade_reviews", "SELECT trade_id, playbook_id, grade FROM trade_reviews ORDER BY trade_id"},
    {"trade_review_criteria",
     "SELECT trade_id, criterion_id FROM trade_review_criteria ORDER BY trade_id, criterion_id"},
    {"trade_review_mistakes", "SELECT trade_id, mistake_id FROM trade_review_mistakes ORDER BY trade_id, mistake_id"},
    {"account_day_starts", "SELECT account_id, starts_at, time_zone FROM account_day_starts ORDER BY account_id"},
};

// Null means the key is absent. A JSON null still gives a pointer, so callers must test the
// value's type as well.
const Json* field(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

// A value of another type counts as absent, while an empty string is returned as it is, so callers
// that need content test for that themselves.
std::optional<std::string> text(const Json& row, const char* key) {
  const Json* v = field(row, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Ids are compared in the form normalize_uuid gives them. The sets of added ids hold that form
// too, so a lookup with a raw id from the file could miss.
std::optional<std::string> id_of(const Json& row, const char* key) {
  auto t = text(row, key);
  return t ? normalize_uuid(*t) : std::nullopt;
}

// Lenient on purpose of optional columns: true gives 1, and a missing value, a text or a fraction
// such as 2.5 gives 0 instead of refusing the row.
std::int64_t whole(const Json& row, const char* key) {
  const Json* v = field(row, key);
  if (v && v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v && (v->is_number_integer() || v->is_number_unsigned())) return v->get<std::int64_t>();
  return 0;
}

// The empty list is static so that the returned reference stays valid; a missing key then reads as
// a list without rows.
const std::vector<Json>& rows_of(const PlatformTableRows& rows, const char* key) {
  static const std::vector<Json> none;
  auto it = rows.find(key);
  return it == rows.end() ? none : it->second;
}

void left_out(const char* what) { log_warning("import left out one %s entry: not a valid entry", what); }

// Rows stored here get user_defined = 1, which lifts the sum in the mistakes query of TABLES above
// 0, so the list is exported from then on even if it has five rows. An empty list leaves the
// seeded labels alone, because the export omits an untouched list. Seeded labels that a review
// mark uses are not deleted.
void store_mistakes(SQLite::Database& db, const std::vector<Json>& rows, bool replacing) {
  // Into an empty journal the file's list replaces the seeded one, so that
  // labels the user had deleted stay deleted.
  if (replacing && !rows.empty())
    db.exec("DELETE FROM mistakes WHERE user_defined = 0 AND id NOT IN (SELECT mistake_id FROM trade_review_mistakes)");
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO mistakes (id, label, archived, sort_order, user_defined) "
                        "VALUES (?, ?, ?, ?, 1)");
  for (const Json& row : rows) {
    auto id = id_of(row, "id");
    auto label = text(row, "label");
    if (!id || !label || label->empty()) {
      left_out("mistake");
      continue;
    }
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    ins.reset();
    ins.bind(1, *id);
    ins.bind(2, *label);
    // Any number but 0 counts as archived, so 2 is stored as 1.
    ins.bind(3, whole(row, "archived") ? 1 : 0);
    ins.bind(4, whole(row, "sort_order"));
    ins.exec();
  }
}

// Returns the ids inserted by this call, not all the ids in the file; store_criteria uses them to
// leave the criteria of other playbooks alone.
std::unordered_set<std::string> store_playbooks(SQLite::Database& db, const std::vector<Json>& rows) {
  std::unordered_set<std::string> added;
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO playbooks (id, name, description, colour, archived, sort_order, "
                        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, COALESCE(?, datetime('now')), "
                        "COALESCE(?, datetime('now')))");
  for (const Json& row : rows) {
    auto id = id_of(row, "id");
    auto name = text(row, "name");
    if (!id || !name || name->empty()) {
      left_out("playbook");
      continue;
    }
    ins.reset();
    ins.bind(1, *id);
    ins.bind(2, *name);
    ins.bind(3, text(row, "description").value_or(""));
    ins.bind(4, text(row, "colour").value_or(""));
    ins.bind(5, whole(row, "archived") ? 1 : 0);
    ins.bind(6, whole(row, "sort_order"));
    // A missing time is bound as NULL so that COALESCE puts in the current time. The explicit NULL
    // is needed because a reset keeps the previous row's bindings.
    for (int i : {7, 8}) {
      auto at = text(row, i == 7 ? "created_at" : "updated_at");
      if (at)
        ins.bind(i, *at);
      else
        ins.bind(i);
    }
    // exec returns the number of changed rows: 1 for an insert, 0 when OR IGNORE skipped the row.
    if (ins.exec() == 1) added.insert(*id);
  }
  return added;
}

void store_criteria(SQLite::Database& db, const std::vector<Json>& rows, const std::unordered_set<std::string>& added) {
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO playbook_criteria (id, playbook_id, text, sort_order) "
                        "VALUES (?, ?, ?, ?)");
  for (const Json& row : rows) {
    auto id = id_of(row, "id");
    auto playbook = id_of(row, "playbook_id");
    auto criterion = text(row, "text");
    if (!id || !playbook || !criterion || criterion->empty()) {
      left_out("playbook criterion");
      continue;
    }
    // Skipped without a log line, since the entry itself is valid.
    if (!added.contains(*playbook)) continue;  // a playbook kept as stored keeps its criteria
    ins.reset();
    ins.bind(1, *id);
    ins.bind(2, *playbook);
    ins.bind(3, *criterion);
    ins.bind(4, whole(row, "sort_order"));
    ins.exec();
  }
}

// Returns the trades whose review was inserted here. Selecting from trades means that a review of
// an unknown trade inserts nothing.
std::unordered_set<std::string> store_reviews(SQLite::Database& db, const std::vector<Json>& rows) {
  std::unordered_set<std::string> added;
  // A playbook the journal does not have leaves the review without one.
  SQLite::Statement ins(db,
                        "INSERT OR IGNORE INTO trade_reviews (trade_id, playbook_id, grade) "
                        "SELECT id, (SELECT id FROM playbooks WHERE id = ?), ? FROM trades WHERE id = ?");
  for (const Json& row : rows) {
    auto trade = id_of(row, "trade_id");
    const Json* grade = field(row, "grade");
    // A missing or null grade is a review without a grade; a grade of another type or outside the
    // known ones refuses the whole review.
    bool grade_ok = !grade || grade->is_null() || (grade->is_string() && is_review_grade(grade->get<std::string>()));
    if (!trade || !grade_ok) {
      left_out("trade review");
      continue;
    }
    ins.reset();
    // Without a usable playbook id NULL is bound, which matches no playbook, so the review is
    // stored without one.
    auto playbook = id_of(row, "playbook_id");
    if (playbook)
      ins.bind(1, *playbook);
    else
      ins.bind(1);
    if (grade && grade->is_string())
      ins.bind(2, grade->get<std::string>());
    else
      ins.bind(2);
    ins.bind(3, *trade);
    // The count is 0 both for an unknown trade and for a review already stored, so store_marks
    // drops the marks in both cases.
    if (ins.exec() == 1) added.insert(*trade);
  }
  return added;
}

// The marks of the reviews this import added: criteria only of the review's
// own playbook, mistakes the journal has.
void store_marks(SQLite::Database& db, const PlatformTableRows& rows, const std::unordered_set<std::string>& added) {
  // The join goes through the stored review: if it names playbook A and the criterion belongs to
  // B, no row is selected and nothing is inserted. A review without a playbook gets no criteria
  // for the same reason.
  SQLite::Statement criterion(db,
                              "INSERT OR IGNORE INTO trade_review_criteria (trade_id, criterion_id) "
                              "SELECT r.trade_id, c.id FROM trade_reviews r JOIN playbook_criteria c "
                              "ON c.playbook_id = r.playbook_id WHERE r.trade_id = ? AND c.id = ?");
  SQLite::Statement mistake(db,
                            "INSERT OR IGNORE INTO trade_review_mistakes (trade_id, mistake_id) "
                            "SELECT ?, id FROM mistakes WHERE id = ?");
  // Both statements take the trade as parameter 1 and the marked id as parameter 2, which lets one
  // loop serve both lists.
  for (auto [key, column, stmt] : {std::tuple{"trade_review_criteria", "criterion_id", &criterion},
                                   std::tuple{"trade_review_mistakes", "mistake_id", &mistake}}) {
    for (const Json& row : rows_of(rows, key)) {
      auto trade = id_of(row, "trade_id");
      auto id = id_of(row, column);
      if (!trade || !id) {
        left_out("review mark");
        continue;
      }
      // A review kept as stored also keeps its own marks, so marks from the file are not mixed
      // into it.
      if (!added.contains(*trade)) continue;
      stmt->reset();
      stmt->bind(1, *trade);
      stmt->bind(2, *id);
      stmt->exec();
    }
  }
}

// A start the journal already has for the account is kept.
void store_day_starts(SQLite::Database& db, const std::vector<Json>& rows) {
  for (const Json& row : rows) {
    auto account = id_of(row, "account_id");
    auto starts_at = text(row, "starts_at");
    auto zone = text(row, "time_zone");
    // Both the time and the zone must be recognised, as a start is stored only as a complete pair.
    if (!account || !starts_at || !day_start_minutes(*starts_at) || !zone || !is_known_time_zone(*zone)) {
      left_out("trading day start");
      continue;
    }
    // The row is selected from accounts, so a start for an account the journal lacks inserts
    // nothing and is not logged. Accounts must therefore be stored before this runs.
    SQLite::Statement ins(db,
                          "INSERT OR IGNORE INTO account_day_starts (account_id, starts_at, time_zone) "
                          "SELECT id, ?, ? FROM accounts WHERE id = ?");
    ins.bind(1, *starts_at);
    ins.bind(2, *zone);
    ins.bind(3, *account);
    ins.exec();
  }
}

}  // namespace

// The order of TABLES is the order of the keys in the document.
void append_review_tables(SQLite::Database& db, JsonWriter& w, const std::function<void()>& maybe_flush) {
  for (const auto& table : TABLES) append_row_list(db, w, table.key, table.select, maybe_flush);
}

// The match is exact and case-sensitive.
bool is_review_table_key(std::string_view key) {
  for (const auto& table : TABLES)
    if (key == table.key) return true;
  return false;
}

// An inner call passed as an argument finishes before the outer function's body starts, so
// playbooks are stored before their criteria and reviews before their marks.
void store_review_tables(SQLite::Database& db, const PlatformTableRows& rows, bool replacing) {
  store_mistakes(db, rows_of(rows, "mistakes"), replacing);
  store_criteria(db, rows_of(rows, "playbook_criteria"), store_playbooks(db, rows_of(rows, "playbooks")));
  store_marks(db, rows, store_reviews(db, rows_of(rows, "trade_reviews")));
  store_day_starts(db, rows_of(rows, "account_day_starts"));
}

}  // namespace kovra
