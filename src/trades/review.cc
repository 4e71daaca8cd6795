// A trade's review and edits of many trades at once. Both check the whole
// body before writing anything: a refusal names its field and leaves every
// row as it was.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/refusal.h"
#include "common/values.h"
#include "images/images.h"
#include "store/reviews.h"
#include "store/store.h"
#include "trades/trades.h"

namespace kovra {
namespace {

// The most trades one bulk edit takes: the listing's own limit, so that
// "select all of the filter" is always one request.
constexpr size_t MAX_BULK_TRADES = 10000;

const Json* body_key(const Json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// A list of identifiers, lower-cased and without repeats, in the order sent;
// nothing when it is not an array of identifiers.
std::optional<std::vector<std::string>> id_list(const Json* value, size_t max) {
  std::vector<std::string> ids;
  if (!value || value->is_null()) return ids;
  if (!value->is_array() || value->size() > max) return std::nullopt;
  std::set<std::string> seen;
  for (const Json& item : *value) {
    if (!item.is_string()) return std::nullopt;
    auto id = normalize_uuid(item.get_ref<const std::string&>());
    if (!id) return std::nullopt;
    if (seen.insert(*id).second) ids.push_back(*id);
  }
  return ids;
}

// null, "" or absent: none; else one of the grades.
std::optional<std::optional<std::string>> grade_value(const Json* value) {
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::optional<std::string>();
  if (!is_review_grade(text)) return std::nullopt;
  return std::optional<std::string>(text);
}

// null, "" or absent: none; else an existing playbook's id.
std::optional<std::optional<std::string>> playbook_value(SQLite::Database& db, const Json* value) {
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::nullopt;
  if (value->get_ref<const std::string&>().empty()) return std::optional<std::string>();
  auto id = normalize_uuid(value->get_ref<const std::string&>());
  if (!id || !playbook_criteria(db, *id)) return std::nullopt;
  return std::optional<std::string>(*id);
}

bool all_mistakes_exist(SQLite::Database& db, const std::vector<std::string>& ids) {
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return mistake_exists(db, id); });
}

// The review the body describes, or the refusal naming its first bad field.
std::optional<const char*> read_review_body(SQLite::Database& db, const Json& body, Review& review) {
  auto playbook = playbook_value(db, body_key(body, "playbook_id"));
  if (!playbook) return "Invalid playbook_id";
  review.playbook_id = *playbook;
  auto criteria = id_list(body_key(body, "criteria"), 1000);
  if (!criteria) return "Invalid criteria";
  if (!criteria->empty()) {
    // Criteria only of the trade's own playbook.
    if (!review.playbook_id) return "Invalid criteria";
    auto own = *playbook_criteria(db, *review.playbook_id);
    for (const auto& id : *criteria)
      if (std::find(own.begin(), own.end(), id) == own.end()) return "Invalid criteria";
    // Kept in the playbook's order.
    for (const auto& id : own)
      if (std::find(criteria->begin(), criteria->end(), id) != criteria->end()) review.criteria.push_back(id);
  }
  auto mistakes = id_list(body_key(body, "mistakes"), 1000);
  if (!mistakes || !all_mistakes_exist(db, *mistakes)) return "Invalid mistakes";
  review.mistakes = std::move(*mistakes);
  auto grade = grade_value(body_key(body, "grade"));
  if (!grade) return "Invalid grade";
  review.grade = *grade;
  return std::nullopt;
}

bool trade_in_account(SQLite::Statement& q, const std::string& trade_id, const std::string& account) {
  q.reset();
  q.bind(1, trade_id);
  q.bind(2, account);
  return q.executeStep();
}

// Tags as texts to add or remove: trimmed, non-empty, without commas (a
// comma would split one into two).
std::optional<std::vector<std::string>> tag_list(const Json* value) {
  std::vector<std::string> tags;
  if (!value || value->is_null()) return tags;
  if (!value->is_array()) return std::nullopt;
  for (const Json& item : *value) {
    if (!item.is_string()) return std::nullopt;
    std::string tag = unicode_trim(item.get_ref<const std::string&>());
    if (tag.empty() || tag.find(',') != std::string::npos) return std::nullopt;
    tags.push_back(std::move(tag));
  }
  return tags;
}

// The trade's tags text with tags added (when not there already, compared
// as the listing compares them) and then removed, so a tag in both lists
// ends up removed; nothing when the text is unchanged.
std::optional<std::string> edited_tags(const std::string& text, const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) {
  std::vector<std::string> tags = split_tags(text);
  bool changed = false;
  std::set<std::string> present;
  for (const auto& t : tags) present.insert(unicode_lower(t));
  for (const auto& tag : add)
    if (present.insert(unicode_lower(tag)).second) {
      tags.push_back(tag);
      changed = true;
    }
  std::set<std::string> removed;
  for (const auto& tag : remove) removed.insert(unicode_lower(tag));
  auto gone =
      std::remove_if(tags.begin(), tags.end(), [&](const std::string& t) { return removed.count(unicode_lower(t)); });
  if (gone != tags.end()) {
    tags.erase(gone, tags.end());
    changed = true;
  }
  if (!changed) return std::nullopt;
  std::string joined;
  for (const auto& t : tags) joined += (joined.empty() ? "" : ", ") + t;
  return joined;
}

struct BulkEdit {
  std::vector<std::string> ids;
  bool set_playbook = false;
  std::optional<std::string> playbook_id;
  bool set_grade = false;
  std::optional<std::string> grade;
  std::vector<std::string> add_tags, remove_tags, add_mistakes, remove_mistakes;
  bool remove_trades = false;

  bool changes_reviews() const {
    return set_playbook || set_grade || !add_mistakes.empty() || !remove_mistakes.empty();
  }
  bool changes_anything() const {
    return changes_reviews() || !add_tags.empty() || !remove_tags.empty() || remove_trades;
  }
};

std::optional<const char*> read_bulk_body(SQLite::Database& db, const Json& body, const std::string& account,
                                          BulkEdit& edit) {
  const Json* ids_value = body_key(body, "ids");
  auto ids = ids_value ? id_list(ids_value, MAX_BULK_TRADES) : std::nullopt;
  if (!ids || ids->empty()) return "Invalid ids";
  SQLite::Statement own(db, "SELECT 1 FROM trades WHERE id = ? AND account_id = ?");
  for (const auto& id : *ids)
    if (!trade_in_account(own, id, account)) return "Invalid ids";
  edit.ids = std::move(*ids);

  if (const Json* set = body_key(body, "set"); set && !set->is_null()) {
    if (!set->is_object()) return "Invalid set";
    for (const auto& [key, value] : set->items())
      if (key != "playbook_id" && key != "grade") return "Invalid set";
    if (const Json* v = body_key(*set, "playbook_id")) {
      auto playbook = playbook_value(db, v);
      if (!playbook) return "Invalid set.playbook_id";
      edit.set_playbook = true;
      edit.playbook_id = *playbook;
    }
    if (const Json* v = body_key(*set, "grade")) {
      auto grade = grade_value(v);
      if (!grade) return "Invalid set.grade";
      edit.set_grade = true;
      edit.grade = *grade;
    }
  }
  for (auto [key, out] : {std::pair{"add_tags", &edit.add_tags}, std::pair{"remove_tags", &edit.remove_tags}}) {
    auto tags = tag_list(body_key(body, key));
    if (!tags) return key == std::string_view("add_tags") ? "Invalid add_tags" : "Invalid remove_tags";
    *out = std::move(*tags);
  }
  for (auto [key, out] :
       {std::pair{"add_mistakes", &edit.add_mistakes}, std::pair{"remove_mistakes", &edit.remove_mistakes}}) {
    auto mistakes = id_list(body_key(body, key), 1000);
    if (!mistakes || !all_mistakes_exist(db, *mistakes))
      return key == std::string_view("add_mistakes") ? "Invalid add_mistakes" : "Invalid remove_mistakes";
    *out = std::move(*mistakes);
  }
  if (const Json* v = body_key(body, "delete"); v && !v->is_null()) {
    // Deleting goes alone: changes to trades about to go would be lost.
    if (!v->is_boolean() || (v->get<bool>() && edit.changes_anything())) return "Invalid delete";
    edit.remove_trades = v->get<bool>();
  }
  if (!edit.changes_anything()) return "No changes";
  return std::nullopt;
}

void apply_review_changes(ReviewStatements& reviews, const BulkEdit& edit, const std::string& trade_id) {
  Review review = reviews.read(trade_id).value_or(Review{});
  if (edit.set_playbook && review.playbook_id != edit.playbook_id) {
    review.playbook_id = edit.playbook_id;
    review.criteria.clear();  // they were the old playbook's
  }
  if (edit.set_grade) review.grade = edit.grade;
  // Added, then removed: one in both lists ends up removed, as for tags.
  for (const auto& id : edit.add_mistakes)
    if (std::find(review.mistakes.begin(), review.mistakes.end(), id) == review.mistakes.end())
      review.mistakes.push_back(id);
  for (const auto& id : edit.remove_mistakes)
    review.mistakes.erase(std::remove(review.mistakes.begin(), review.mistakes.end(), id), review.mistakes.end());
  reviews.write(trade_id, review);
}

}  // namespace

void put_trade_review(const Ctx& ctx, const Input& in, Response& res) {
  auto id = normalize_uuid(in.args.at(0));
  if (!id) throw Refusal{400, "Invalid trade id"};
  Review review;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    auto account = get_active_account_id(db);
    SQLite::Statement own(db, "SELECT 1 FROM trades WHERE id = ? AND account_id = ?");
    if (!account || !trade_in_account(own, *id, *account)) throw Refusal{404, "Trade not found"};
    if (auto refusal = read_review_body(db, in.json, review)) throw Refusal{400, *refusal};
    write_review(db, *id, review);
    tx.commit();
  }
  send_json(res, {{"review", review.empty() ? Json(nullptr) : review_json(review)}, {"status", "updated"}});
}

void bulk_edit_trades(const Ctx& ctx, const Input& in, Response& res) {
  BulkEdit edit;
  std::vector<std::string> image_paths;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    auto account = get_active_account_id(db);
    if (!account) throw Refusal{400, "Invalid ids"};
    if (auto refusal = read_bulk_body(db, in.json, *account, edit)) throw Refusal{400, *refusal};

    if (edit.remove_trades) {
      SQLite::Statement paths(db, "SELECT filepath FROM trade_images WHERE trade_id = ? ORDER BY sort_order");
      SQLite::Statement del(db, "DELETE FROM trades WHERE id = ? AND account_id = ?");
      for (const auto& id : edit.ids) {
        paths.reset();
        paths.bind(1, id);
        while (paths.executeStep()) image_paths.push_back(paths.getColumn(0).getString());
        // Images and reviews go with the trade by the cascade.
        del.reset();
        del.bind(1, id);
        del.bind(2, *account);
        del.exec();
      }
    } else {
      SQLite::Statement tags(db, "SELECT tags FROM trades WHERE id = ?");
      SQLite::Statement upd(db, "UPDATE trades SET tags = ?, updated_at = datetime('now') WHERE id = ?");
      ReviewStatements reviews(db);
      for (const auto& id : edit.ids) {
        if (!edit.add_tags.empty() || !edit.remove_tags.empty()) {
          tags.reset();
          tags.bind(1, id);
          tags.executeStep();
          std::string text = tags.getColumn(0).isNull() ? std::string() : tags.getColumn(0).getString();
          if (auto edited = edited_tags(text, edit.add_tags, edit.remove_tags)) {
            upd.reset();
            upd.bind(1, *edited);
            upd.bind(2, id);
            upd.exec();
          }
        }
        if (edit.changes_reviews()) apply_review_changes(reviews, edit, id);
      }
    }
    tx.commit();
  }
  // Files go only after the commit, as for one trade.
  for (const auto& path : image_paths) {
    std::string failure = remove_image_file(ctx, path);
    if (!failure.empty()) log_warning("orphan image file: %s \xe2\x80\x94 %s", path.c_str(), failure.c_str());
  }
  auto count = static_cast<std::int64_t>(edit.ids.size());
  if (edit.remove_trades) return send_json(res, {{"deleted", count}, {"status", "deleted"}});
  send_json(res, {{"status", "updated"}, {"updated", count}});
}

}  // namespace kovra
