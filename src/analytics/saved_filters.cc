// The saved filters: GET/POST /api/saved-filters, DELETE
// /api/saved-filters/<id>. A filter is kept as the query text the views
// send; it is checked as the views would read it before it is stored.
#include <map>
#include <optional>
#include <string>

#include "analytics/analytics.h"
#include "common/refusal.h"
#include "common/values.h"
#include "store/saved_filters.h"
#include "store/store.h"
#include "store/trade_filter.h"

namespace kovra {
namespace {

constexpr size_t MAX_NAME_CODE_POINTS = 80;
constexpr size_t MAX_QUERY_BYTES = 2000;

// The query text, when every parameter in it is one the views take and
// every value one the filter can use.
bool usable_query(SQLite::Database& db, const std::string& query) {
  if (query.size() > MAX_QUERY_BYTES) return false;
  std::map<std::string, std::string> params = parse_urlencoded(query);
  for (const auto& [name, value] : params)
    if (!is_filter_parameter(name) && name != "all_accounts") return false;
  try {
    read_trade_filter(
        db,
        [&](std::string_view name) -> std::optional<std::string> {
          auto it = params.find(std::string(name));
          if (it == params.end()) return std::nullopt;
          return it->second;
        },
        ModelRule::refuse_unusable);
  } catch (const Refusal&) {
    return false;
  }
  return true;
}

}  // namespace

void get_saved_filters(const Ctx& ctx, const Input&, Response& res) {
  auto db = get_db(ctx.db_path);
  send_json(res, list_saved_filters(db));
}

void create_saved_filter(const Ctx& ctx, const Input& in, Response& res) {
  auto name_it = in.json.find("name");
  std::optional<std::string> name;
  if (name_it != in.json.end() && name_it->is_string()) {
    name = unicode_trim(name_it->get_ref<const std::string&>());
    if (name->empty() || code_point_count(*name) > MAX_NAME_CODE_POINTS) name.reset();
  }
  if (!name) throw Refusal{400, "Invalid name"};
  auto query_it = in.json.find("query");
  if (query_it == in.json.end() || !query_it->is_string()) throw Refusal{400, "Invalid query"};
  const std::string query = query_it->get<std::string>();

  std::pair<std::string, bool> saved;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    if (!usable_query(db, query)) throw Refusal{400, "Invalid query"};
    saved = save_filter(db, *name, query);
    tx.commit();
  }
  send_json(res, {{"id", saved.first}, {"status", saved.second ? "created" : "updated"}}, saved.second ? 201 : 200);
}

void delete_saved_filter_record(const Ctx& ctx, const Input& in, Response& res) {
  auto id = normalize_uuid(in.args.at(0));
  if (!id) throw Refusal{400, "Invalid saved filter id"};
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    if (!delete_saved_filter(db, *id)) throw Refusal{404, "Saved filter not found"};
    tx.commit();
  }
  send_json(res, {{"status", "deleted"}});
}

}  // namespace kovra
