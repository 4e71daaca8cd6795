// Playbooks (named setups with their ordered criteria), the mistake labels,
// and each trade's review against them: the rows are read and written here
// only, so the playbook routes, the trade routes, the reports and the export
// see one shape of them.
//
// Playbooks and mistakes are the trader's, not an account's: a setup is
// traded the same way in an evaluation and in a funded account, and its
// figures are compared across both. Reviews belong to their trade and go
// with it.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_text.h"

namespace kovra {

// The grades a review may give, best first.
inline constexpr const char* REVIEW_GRADES[] = {"A", "B", "C", "D", "E", "F"};
bool is_review_grade(std::string_view text);

// --- playbooks ----------------------------------------------------------------

struct CriterionInput {
  std::optional<std::string> id;  // an existing criterion of the playbook, kept
  std::string text;
};

struct PlaybookInput {
  std::string name;
  std::string description;
  std::string colour;  // "#rrggbb" or ""
  bool archived = false;
  std::vector<CriterionInput> criteria;  // in their order
};

// Every playbook in its order, archived ones included:
// {"archived","colour","created_at","criteria":[{"id","text"}],"description",
//  "id","name","sort_order","trades","updated_at"} ("trades": reviews on it).
Json list_playbooks(SQLite::Database& db);
std::optional<Json> find_playbook(SQLite::Database& db, const std::string& id);
// The playbook's criteria ids in their order; nothing when there is no such
// playbook.
std::optional<std::vector<std::string>> playbook_criteria(SQLite::Database& db, const std::string& id);
// Creates it at the end of the order; returns the new id.
std::string insert_playbook(SQLite::Database& db, const PlaybookInput& p);
// Rewrites it; criteria without a known id of this playbook are new, and
// criteria left out are removed (and with them the marks trades had for
// them). The caller has checked the playbook exists.
void update_playbook(SQLite::Database& db, const std::string& id, const PlaybookInput& p);
// Removes it, or archives it when reviews use it (their trades keep it).
// Returns "deleted" or "archived".
std::string delete_playbook(SQLite::Database& db, const std::string& id);

// --- mistakes -----------------------------------------------------------------

// Every label in its order: {"archived","id","label","sort_order","trades"}.
Json list_mistakes(SQLite::Database& db);
std::optional<Json> find_mistake(SQLite::Database& db, const std::string& id);
bool mistake_exists(SQLite::Database& db, const std::string& id);
std::string insert_mistake(SQLite::Database& db, const std::string& label);
void update_mistake(SQLite::Database& db, const std::string& id, const std::string& label, bool archived);
// Removes it, or archives it when trades are marked with it. Returns
// "deleted" or "archived".
std::string delete_mistake(SQLite::Database& db, const std::string& id);
// Whether the list is the one the program starts with, untouched: then it is
// not the user's data and the export leaves it out.
bool mistakes_as_seeded(SQLite::Database& db);

// --- reviews ------------------------------------------------------------------

struct Review {
  std::optional<std::string> playbook_id;
  std::vector<std::string> criteria;  // ids of the playbook's criteria
  std::vector<std::string> mistakes;  // mistake ids
  std::optional<std::string> grade;
  bool empty() const { return !playbook_id && criteria.empty() && mistakes.empty() && !grade; }
};

// Reads and writes reviews through statements prepared once, for edits of
// many trades in one transaction. Used on one thread, while `db` is open.
class ReviewStatements {
 public:
  explicit ReviewStatements(SQLite::Database& db);
  // The stored review of a trade, or nothing.
  std::optional<Review> read(const std::string& trade_id);
  // Replaces the trade's review; an empty review removes it, so the trade
  // answers as one never reviewed. Inputs are checked by the caller.
  void write(const std::string& trade_id, const Review& review);

 private:
  SQLite::Statement head_, criteria_, mistakes_, remove_, insert_, insert_criterion_, insert_mistake_;
};

std::optional<Review> read_review(SQLite::Database& db, const std::string& trade_id);
void write_review(SQLite::Database& db, const std::string& trade_id, const Review& review);
// {"criteria":[...],"grade","mistakes":[...],"playbook_id"}: criteria in the
// playbook's order, mistakes in the list's order.
Json review_json(const Review& review);
// Every stored review, by trade id, for the listing and the reports.
std::unordered_map<std::string, Review> all_reviews(SQLite::Database& db);

}  // namespace kovra
