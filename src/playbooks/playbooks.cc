// Playbook and mistake routes. Bodies are checked field by field in a fixed
// order and the first bad field is refused by name, before anything is
// written; an edit changes only the fields it sends.
#include "playbooks/playbooks.h"

#include <optional>
#include <string>

#include "common/refusal.h"
#include "common/values.h"
#include "store/reviews.h"
#include "store/store.h"

namespace kovra {
namespace {

// Text limits count code points, not bytes, so accented or non-Latin text gets the same room as
// ASCII. The name limit also bounds mistake labels.
constexpr size_t MAX_NAME_CODE_POINTS = 80;
constexpr size_t MAX_TEXT_CODE_POINTS = 2000;
constexpr size_t MAX_CRITERION_CODE_POINTS = 200;
constexpr size_t MAX_CRITERIA = 50;

// Null means the key is absent. A key sent as JSON null still gives a pointer, so callers refuse
// it by its type instead of treating it as not sent. The pointer refers into `in.json` and owns
// nothing.
const Json* body_key(const Input& in, const char* key) {
  auto it = in.json.find(key);
  return it == in.json.end() ? nullptr : &*it;
}

// A trimmed text of 1 to `max` code points.
std::optional<std::string> short_text(const Json& value, size_t max) {
  if (!value.is_string()) return std::nullopt;
  // Trimming comes before both checks: 80 letters with spaces around them still fit a limit of 80,
  // while a text of spaces alone becomes empty and is refused.
  std::string text = unicode_trim(value.get_ref<const std::string&>());
  if (text.empty() || code_point_count(text) > max) return std::nullopt;
  return text;
}

// "#rrggbb" in either case (stored lower-cased), or "" for none.
std::optional<std::string> colour_value(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  if (text.empty()) return text;
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (size_t i = 1; i < 7; ++i) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be. "#FFaa0C" comes out as "#ffaa0c".
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    text[i] = c;
  }
  return text;
}

// Criteria as texts, or as {"id","text"} objects to keep an existing
// criterion (and the trades' marks for it) while its text or place changes.
std::optional<std::vector<CriterionInput>> criteria_value(const Json& value) {
  // An empty array passes and yields an empty list, which differs from the empty optional that
  // means refusal.
  if (!value.is_array() || value.size() > MAX_CRITERIA) return std::nullopt;
  std::vector<CriterionInput> out;
  for (const Json& item : value) {
    CriterionInput c;
    // Points at the item itself for the plain form and is moved to the "text" member for the
    // object form. Items of other types reach short_text unchanged and are refused there.
    const Json* text = &item;
    if (item.is_object()) {
      auto id = item.find("id");
      // A missing or null id leaves `c.id` empty, the same as a plain text. A malformed id refuses
      // the whole list, so a criterion meant to be kept is not taken for one without an id.
      if (id != item.end() && !id->is_null()) {
        if (!id->is_string()) return std::nullopt;
        c.id = normalize_uuid(id->get_ref<const std::string&>());
        if (!c.id) return std::nullopt;
      }
      auto found = item.find("text");
      if (found == item.end()) return std::nullopt;
      text = &*found;
    }
    auto checked = short_text(*text, MAX_CRITERION_CODE_POINTS);
    if (!checked) return std::nullopt;
    c.text = std::move(*checked);
    out.push_back(std::move(c));
  }
  return out;
}

// Reads the body over `p`; the refusal names the first bad field.
std::optional<std::string> read_playbook(const Input& in, PlaybookInput& p, bool creating) {
  const Json* name = body_key(in, "name");
  // A new playbook must send a name; an edit without one keeps the name already in `p`.
  if (name || creating) {
    auto text = name ? short_text(*name, MAX_NAME_CODE_POINTS) : std::nullopt;
    if (!text) return "Invalid name";
    p.name = *text;
  }
  if (const Json* v = body_key(in, "description")) {
    // The type test must stay first, since get_ref throws on a value that is not a string. Unlike
    // names, descriptions are kept untrimmed and may be empty.
    if (!v->is_string() || code_point_count(v->get_ref<const std::string&>()) > MAX_TEXT_CODE_POINTS)
      return "Invalid description";
    p.description = v->get<std::string>();
  }
  if (const Json* v = body_key(in, "colour")) {
    auto colour = colour_value(*v);
    if (!colour) return "Invalid colour";
    p.colour = *colour;
  }
  if (const Json* v = body_key(in, "archived")) {
    if (!v->is_boolean()) return "Invalid archived";
    p.archived = v->get<bool>();
  }
  if (const Json* v = body_key(in, "criteria")) {
    auto criteria = criteria_value(*v);
    if (!criteria) return "Invalid criteria";
    // The list is replaced whole, not merged: a criterion the body leaves out is no longer in `p`.
    p.criteria = std::move(*criteria);
  }
  return std::nullopt;
}

// The path's identifier, lower-cased.
std::string path_id(const Input& in, const char* refusal) {
  auto id = normalize_uuid(in.args.at(0));
  if (!id) throw Refusal{400, refusal};
  return *id;
}

}  // namespace

void get_playbooks(const Ctx& ctx, const Input&, Response& res) {
  auto db = get_db(ctx.db_path);
  send_json(res, list_playbooks(db));
}

void create_playbook(const Ctx& ctx, const Input& in, Response& res) {
  PlaybookInput p;
  // Checked before the database is opened, so a bad body never takes the write lock.
  if (auto refusal = read_playbook(in, p, true)) throw Refusal{400, *refusal};
  std::string id;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    id = insert_playbook(db, p);
    tx.commit();
  }
  send_json(res, {{"id", id}, {"status", "created"}}, 201);
}

void update_playbook_record(const Ctx& ctx, const Input& in, Response& res) {
  const std::string id = path_id(in, "Invalid playbook id");
  {
    auto db = get_db(ctx.db_path);
    // Taken before the stored row is read, so no other writer can change the playbook between the
    // read and the update that writes all its fields back.
    WriteTransaction tx(db);
    auto stored = find_playbook(db, id);
    if (!stored) throw Refusal{404, "Playbook not found"};
    PlaybookInput p;
    p.name = (*stored)["name"].get<std::string>();
    p.description = (*stored)["description"].get<std::string>();
    p.colour = (*stored)["colour"].get<std::string>();
    p.archived = (*stored)["archived"].get<bool>();
    // The ids are carried along, so an edit that sends no criteria hands the existing ones back
    // under their own ids.
    for (const Json& c : (*stored)["criteria"])
      p.criteria.push_back({c["id"].get<std::string>(), c["text"].get<std::string>()});
    // Lays the body over the stored values: {"archived": true} changes that flag alone. A throw
    // here leaves the transaction uncommitted. An unknown id is answered with 404 even when the
    // body is bad too.
    if (auto refusal = read_playbook(in, p, false)) throw Refusal{400, *refusal};
    update_playbook(db, id, p);
    tx.commit();
  }
  send_json(res, {{"status", "updated"}});
}

void delete_playbook_record(const Ctx& ctx, const Input& in, Response& res) {
  const std::string id = path_id(in, "Invalid playbook id");
  std::string status;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    if (!find_playbook(db, id)) throw Refusal{404, "Playbook not found"};
    // The store decides between deleting and archiving and reports which in the returned word; the
    // answer below depends on it.
    status = delete_playbook(db, id);
    tx.commit();
  }
  Json out = {{"status", status}};
  if (status == "archived") out["message"] = "Playbook is used by trades; archived instead of deleted";
  send_json(res, out);
}

void get_mistakes(const Ctx& ctx, const Input&, Response& res) {
  auto db = get_db(ctx.db_path);
  send_json(res, list_mistakes(db));
}

void create_mistake(const Ctx& ctx, const Input& in, Response& res) {
  const Json* label = body_key(in, "label");
  // A missing label and an unusable one end in the same refusal.
  auto text = label ? short_text(*label, MAX_NAME_CODE_POINTS) : std::nullopt;
  if (!text) throw Refusal{400, "Invalid label"};
  std::string id;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    id = insert_mistake(db, *text);
    tx.commit();
  }
  send_json(res, {{"id", id}, {"status", "created"}}, 201);
}

void update_mistake_record(const Ctx& ctx, const Input& in, Response& res) {
  const std::string id = path_id(in, "Invalid mistake id");
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    auto stored = find_mistake(db, id);
    if (!stored) throw Refusal{404, "Mistake not found"};
    // Stored values are the defaults for whatever the body leaves out.
    std::string label = (*stored)["label"].get<std::string>();
    bool archived = (*stored)["archived"].get<bool>();
    if (const Json* v = body_key(in, "label")) {
      auto text = short_text(*v, MAX_NAME_CODE_POINTS);
      if (!text) throw Refusal{400, "Invalid label"};
      label = *text;
    }
    if (const Json* v = body_key(in, "archived")) {
      if (!v->is_boolean()) throw Refusal{400, "Invalid archived"};
      archived = v->get<bool>();
    }
    // Reached once both fields have passed, so a good label sent with a bad "archived" changes
    // nothing.
    update_mistake(db, id, label, archived);
    tx.commit();
  }
  send_json(res, {{"status", "updated"}});
}

void delete_mistake_record(const Ctx& ctx, const Input& in, Response& res) {
  const std::string id = path_id(in, "Invalid mistake id");
  std::string status;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    // Looked up under the same write lock as the delete, so the mistake cannot vanish between the
    // two.
    if (!mistake_exists(db, id)) throw Refusal{404, "Mistake not found"};
    status = delete_mistake(db, id);
    tx.commit();
  }
  Json out = {{"status", status}};
  if (status == "archived") out["message"] = "Mistake is marked on trades; archived instead of deleted";
  send_json(res, out);
}

}  // namespace kovra
