/*
 * Stores playbooks, mistake labels and trade reviews as rows and turns them into JSON or Review
 * values. A review is a head row in trade_reviews plus two lists of marks, and those rows decide
 * whether deleting a playbook or a mistake removes or archives it. Playbook saves go through
 * write_criteria, which keeps the ids of surviving criteria so that existing marks still point at
 * them. ReviewStatements handles single trades, while all_reviews gathers the whole set in three
 * queries. No function here opens a transaction, so a caller that needs several writes to stand or
 * fall together has to hold one.
 */
#include "store/reviews.h"

#include <algorithm>

#include "common/values.h"
#include "store/store.h"

namespace kovra {
namespace {

std::int64_t count_of(SQLite::Database& db, const char* sql, const std::string& id) {
  SQLite::Statement q(db, sql);
  q.bind(1, id);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// In an empty table MAX is null, hence -1 + 1 = 0; a highest value of 4 gives 5. The table name is
// pasted into the SQL, since a name cannot be bound, so pass literals only.
std::int64_t next_sort_order(SQLite::Database& db, const char* table) {
  SQLite::Statement q(db, std::string("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM ") + table);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// Brings the stored criteria in line with the list: collect the ids to keep, delete the stored
// ones not among them, then update or insert by position. With A, B, C stored and the input C, A
// and one without an id, B is deleted, C gets sort_order 0, A gets 1 and the new one 2.
void write_criteria(SQLite::Database& db, const std::string& playbook_id, const std::vector<CriterionInput>& criteria) {
  // Criteria left out go first, and with them the marks of trades for them.
  std::vector<std::string> kept;
  for (const auto& c : criteria)
    if (c.id) kept.push_back(*c.id);
  SQLite::Statement existing(db, "SELECT id FROM playbook_criteria WHERE playbook_id = ?");
  existing.bind(1, playbook_id);
  // Ids are collected first and deleted after the loop, so the SELECT is not stepping through rows
  // that are being removed under it.
  std::vector<std::string> gone;
  while (existing.executeStep()) {
    std::string id = existing.getColumn(0).getString();
    if (std::find(kept.begin(), kept.end(), id) == kept.end()) gone.push_back(id);
  }
  for (const auto& id : gone) {
    SQLite::Statement del(db, "DELETE FROM playbook_criteria WHERE id = ?");
    del.bind(1, id);
    del.exec();
  }
  SQLite::Statement upd(db, "UPDATE playbook_criteria SET text = ?, sort_order = ? WHERE id = ? AND playbook_id = ?");
  SQLite::Statement ins(db, "INSERT INTO playbook_criteria (id, playbook_id, text, sort_order) VALUES (?, ?, ?, ?)");
  for (size_t i = 0; i < criteria.size(); ++i) {
    const auto& c = criteria[i];
    if (c.id) {
      upd.reset();
      upd.bind(1, c.text);
      upd.bind(2, static_cast<std::int64_t>(i));
      upd.bind(3, *c.id);
      upd.bind(4, playbook_id);
      // One changed row means the id belongs to this playbook. With none, the id is unknown or
      // another playbook's, and the criterion falls through to the insert under a fresh id,
      // leaving the other playbook's row alone.
      if (upd.exec() == 1) continue;
    }
    ins.reset();
    ins.bind(1, new_uuid());
    ins.bind(2, playbook_id);
    ins.bind(3, c.text);
    ins.bind(4, static_cast<std::int64_t>(i));
    ins.exec();
  }
}

constexpr const char* PLAYBOOK_SELECT =
    "SELECT p.archived, p.colour, p.created_at, p.description, p.id, p.name, p.sort_order, "
    "(SELECT COUNT(*) FROM trade_reviews r WHERE r.playbook_id = p.id) AS trades, p.updated_at FROM playbooks p";

// Expects q to stand on a row of PLAYBOOK_SELECT. The criteria come from a second statement, so q
// keeps its place and the caller can step on.
Json playbook_row(SQLite::Database& db, SQLite::Statement& q) {
  Json row = row_to_dict(q);
  row["archived"] = row["archived"].get<std::int64_t>() != 0;
  SQLite::Statement c(db, "SELECT id, text FROM playbook_criteria WHERE playbook_id = ? ORDER BY sort_order");
  c.bind(1, row["id"].get<std::string>());
  row["criteria"] = rows_to_list(c);
  return row;
}

constexpr const char* MISTAKE_SELECT =
    "SELECT m.archived, m.id, m.label, m.sort_order, "
    "(SELECT COUNT(*) FROM trade_review_mistakes t WHERE t.mistake_id = m.id) AS trades FROM mistakes m";

Json mistake_row(SQLite::Statement& q) {
  Json row = row_to_dict(q);
  row["archived"] = row["archived"].get<std::int64_t>() != 0;
  return row;
}

}  // namespace

bool is_review_grade(std::string_view text) {
  for (const char* g : REVIEW_GRADES)
    if (text == g) return true;
  return false;
}

Json list_playbooks(SQLite::Database& db) {
  SQLite::Statement q(db, std::string(PLAYBOOK_SELECT) + " ORDER BY p.sort_order, p.created_at");
  Json out = Json::array();
  while (q.executeStep()) out.push_back(playbook_row(db, q));
  return out;
}

std::optional<Json> find_playbook(SQLite::Database& db, const std::string& id) {
  SQLite::Statement q(db, std::string(PLAYBOOK_SELECT) + " WHERE p.id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  return playbook_row(db, q);
}

std::optional<std::vector<std::string>> playbook_criteria(SQLite::Database& db, const std::string& id) {
  // Checked apart from the criteria, because a playbook without criteria must answer with an empty
  // list and not as a missing one.
  if (count_of(db, "SELECT COUNT(*) FROM playbooks WHERE id = ?", id) == 0) return std::nullopt;
  SQLite::Statement q(db, "SELECT id FROM playbook_criteria WHERE playbook_id = ? ORDER BY sort_order");
  q.bind(1, id);
  std::vector<std::string> ids;
  while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
  return ids;
}

// The row goes in before its criteria, which carry its id. That id is new, so the update in
// write_criteria matches nothing and each criterion is inserted under an id of its own, even if
// the input named one.
std::string insert_playbook(SQLite::Database& db, const PlaybookInput& p) {
  std::string id = new_uuid();
  SQLite::Statement ins(db,
                        "INSERT INTO playbooks (id, name, description, colour, archived, sort_order) "
                        "VALUES (?, ?, ?, ?, ?, ?)");
  ins.bind(1, id);
  ins.bind(2, p.name);
  ins.bind(3, p.description);
  ins.bind(4, p.colour);
  ins.bind(5, p.archived ? 1 : 0);
  ins.bind(6, next_sort_order(db, "playbooks"));
  ins.exec();
  write_criteria(db, id, p.criteria);
  return id;
}

void update_playbook(SQLite::Database& db, const std::string& id, const PlaybookInput& p) {
  SQLite::Statement upd(db,
                        "UPDATE playbooks SET name = ?, description = ?, colour = ?, archived = ?, "
                        "updated_at = datetime('now') WHERE id = ?");
  upd.bind(1, p.name);
  upd.bind(2, p.description);
  upd.bind(3, p.colour);
  upd.bind(4, p.archived ? 1 : 0);
  upd.bind(5, id);
  upd.exec();
  write_criteria(db, id, p.criteria);
}

// The count of reviews decides: with one or more, the row stays and is only marked archived, so
// those reviews keep a playbook to point at. An unknown id has no reviews and also answers
// "deleted", though no row goes.
std::string delete_playbook(SQLite::Database& db, const std::string& id) {
  if (count_of(db, "SELECT COUNT(*) FROM trade_reviews WHERE playbook_id = ?", id) > 0) {
    SQLite::Statement upd(db, "UPDATE playbooks SET archived = 1, updated_at = datetime('now') WHERE id = ?");
    upd.bind(1, id);
    upd.exec();
    return "archived";
  }
  SQLite::Statement del(db, "DELETE FROM playbooks WHERE id = ?");
  del.bind(1, id);
  del.exec();
  return "deleted";
}

Json list_mistakes(SQLite::Database& db) {
  SQLite::Statement q(db, std::string(MISTAKE_SELECT) + " ORDER BY m.sort_order, m.id");
  Json out = Json::array();
  while (q.executeStep()) out.push_back(mistake_row(q));
  return out;
}

std::optional<Json> find_mistake(SQLite::Database& db, const std::string& id) {
  SQLite::Statement q(db, std::string(MISTAKE_SELECT) + " WHERE m.id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  return mistake_row(q);
}

bool mistake_exists(SQLite::Database& db, const std::string& id) {
  return count_of(db, "SELECT COUNT(*) FROM mistakes WHERE id = ?", id) > 0;
}

std::string insert_mistake(SQLite::Database& db, const std::string& label) {
  std::string id = new_uuid();
  SQLite::Statement ins(db, "INSERT INTO mistakes (id, label, sort_order, user_defined) VALUES (?, ?, ?, 1)");
  ins.bind(1, id);
  ins.bind(2, label);
  ins.bind(3, next_sort_order(db, "mistakes"));
  ins.exec();
  return id;
}

// A matching row gets user_defined even if label and flag are unchanged, so mistakes_as_seeded
// answers false while that row stands.
void update_mistake(SQLite::Database& db, const std::string& id, const std::string& label, bool archived) {
  SQLite::Statement upd(db, "UPDATE mistakes SET label = ?, archived = ?, user_defined = 1 WHERE id = ?");
  upd.bind(1, label);
  upd.bind(2, archived ? 1 : 0);
  upd.bind(3, id);
  upd.exec();
}

// Archiving sets user_defined as well, since it changes the starting list. A real delete needs no
// such mark: it leaves four of the seeded five, and a label added to make five again carries the
// mark itself.
std::string delete_mistake(SQLite::Database& db, const std::string& id) {
  if (count_of(db, "SELECT COUNT(*) FROM trade_review_mistakes WHERE mistake_id = ?", id) > 0) {
    SQLite::Statement upd(db, "UPDATE mistakes SET archived = 1, user_defined = 1 WHERE id = ?");
    upd.bind(1, id);
    upd.exec();
    return "archived";
  }
  SQLite::Statement del(db, "DELETE FROM mistakes WHERE id = ?");
  del.bind(1, id);
  del.exec();
  return "deleted";
}

bool mistakes_as_seeded(SQLite::Database& db) {
  SQLite::Statement q(db, "SELECT COUNT(*), COALESCE(SUM(user_defined), 0) FROM mistakes");
  q.executeStep();
  // Five rows none of which the user touched are the seeded five: every row
  // the user adds is marked as his.
  return q.getColumn(0).getInt64() == 5 && q.getColumn(1).getInt64() == 0;
}

// Both mark queries join to the criteria or mistakes table because the sort order lives there. OR
// IGNORE skips a mark that would break a uniqueness rule of its table instead of raising an error.
ReviewStatements::ReviewStatements(SQLite::Database& db)
    : head_(db, "SELECT playbook_id, grade FROM trade_reviews WHERE trade_id = ?"),
      criteria_(db,
                "SELECT c.id FROM trade_review_criteria t JOIN playbook_criteria c ON c.id = t.criterion_id "
                "WHERE t.trade_id = ? ORDER BY c.sort_order"),
      mistakes_(db,
                "SELECT m.id FROM trade_review_mistakes t JOIN mistakes m ON m.id = t.mistake_id "
                "WHERE t.trade_id = ? ORDER BY m.sort_order, m.id"),
      remove_(db, "DELETE FROM trade_reviews WHERE trade_id = ?"),
      insert_(db, "INSERT INTO trade_reviews (trade_id, playbook_id, grade) VALUES (?, ?, ?)"),
      insert_criterion_(db, "INSERT OR IGNORE INTO trade_review_criteria (trade_id, criterion_id) VALUES (?, ?)"),
      insert_mistake_(db, "INSERT OR IGNORE INTO trade_review_mistakes (trade_id, mistake_id) VALUES (?, ?)") {}

std::optional<Review> ReviewStatements::read(const std::string& trade_id) {
  head_.reset();
  head_.bind(1, trade_id);
  // No head row means no review, and marks are not looked for. write keeps to this by adding the
  // head row even for a review that holds only marks.
  if (!head_.executeStep()) return std::nullopt;
  Review r;
  if (!head_.getColumn(0).isNull()) r.playbook_id = head_.getColumn(0).getString();
  if (!head_.getColumn(1).isNull()) r.grade = head_.getColumn(1).getString();
  for (auto [stmt, out] : {std::pair{&criteria_, &r.criteria}, std::pair{&mistakes_, &r.mistakes}}) {
    stmt->reset();
    stmt->bind(1, trade_id);
    while (stmt->executeStep()) out->push_back(stmt->getColumn(0).getString());
  }
  return r;
}

// Deletes and inserts afresh instead of comparing, so marks no longer in the review cannot linger.
// The order matters: old row out, head row in, then the marks that belong to it.
void ReviewStatements::write(const std::string& trade_id, const Review& review) {
  // The marks go with the review row by the cascade.
  remove_.reset();
  remove_.bind(1, trade_id);
  remove_.exec();
  if (review.empty()) return;
  insert_.reset();
  insert_.bind(1, trade_id);
  // reset keeps earlier bindings, so an absent value has to be bound as null. Otherwise a trade
  // without a grade, written after one graded B, would be stored with B.
  if (review.playbook_id)
    insert_.bind(2, *review.playbook_id);
  else
    insert_.bind(2);
  if (review.grade)
    insert_.bind(3, *review.grade);
  else
    insert_.bind(3);
  insert_.exec();
  for (auto [stmt, ids] :
       {std::pair{&insert_criterion_, &review.criteria}, std::pair{&insert_mistake_, &review.mistakes}}) {
    for (const auto& id : *ids) {
      stmt->reset();
      stmt->bind(1, trade_id);
      stmt->bind(2, id);
      stmt->exec();
    }
  }
}

std::optional<Review> read_review(SQLite::Database& db, const std::string& trade_id) {
  return ReviewStatements(db).read(trade_id);
}

void write_review(SQLite::Database& db, const std::string& trade_id, const Review& review) {
  ReviewStatements(db).write(trade_id, review);
}

Json review_json(const Review& review) {
  Json out = Json::object();
  out["criteria"] = review.criteria;
  out["grade"] = review.grade ? Json(*review.grade) : Json(nullptr);
  out["mistakes"] = review.mistakes;
  out["playbook_id"] = review.playbook_id ? Json(*review.playbook_id) : Json(nullptr);
  return out;
}

// Makes three passes over whole tables instead of querying for each trade: first the head rows,
// then the two kinds of marks, added to the entries by trade id.
std::unordered_map<std::string, Review> all_reviews(SQLite::Database& db) {
  std::unordered_map<std::string, Review> reviews;
  SQLite::Statement q(db, "SELECT trade_id, playbook_id, grade FROM trade_reviews");
  while (q.executeStep()) {
    Review& r = reviews[q.getColumn(0).getString()];
    if (!q.getColumn(1).isNull()) r.playbook_id = q.getColumn(1).getString();
    if (!q.getColumn(2).isNull()) r.grade = q.getColumn(2).getString();
  }
  if (reviews.empty()) return reviews;
  // The sort runs across all trades, yet each trade's own rows still arrive in order: (T1, c0),
  // (T2, c0), (T1, c1) gives T1 the list c0, c1.
  SQLite::Statement c(db,
                      "SELECT t.trade_id, c.id FROM trade_review_criteria t JOIN playbook_criteria c "
                      "ON c.id = t.criterion_id ORDER BY c.sort_order");
  while (c.executeStep()) reviews[c.getColumn(0).getString()].criteria.push_back(c.getColumn(1).getString());
  SQLite::Statement m(db,
                      "SELECT t.trade_id, m.id FROM trade_review_mistakes t JOIN mistakes m "
                      "ON m.id = t.mistake_id ORDER BY m.sort_order, m.id");
  while (m.executeStep()) reviews[m.getColumn(0).getString()].mistakes.push_back(m.getColumn(1).getString());
  return reviews;
}

}  // namespace kovra
