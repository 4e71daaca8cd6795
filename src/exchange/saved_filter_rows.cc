/*
 * Exports the saved filters as one list and stores such a list on import. KEY ties the three entry
 * points together: the name written, the name recognised and the name looked up in the collected
 * rows. Each imported row is checked first, then inserted only if neither its id nor its name is
 * taken.
 */
#include "exchange/saved_filter_rows.h"

#include "common/log.h"
#include "common/values.h"
#include "exchange/export_lists.h"
#include "store/store.h"

namespace kovra {
namespace {

constexpr std::string_view KEY = "saved_filters";
constexpr size_t MAX_NAME_CODE_POINTS = 80;
// The query is limited in bytes but the name in code points, so accented letters use up the
// query's limit faster.
constexpr size_t MAX_QUERY_BYTES = 2000;

// The pointer refers into the row, so it is valid only while the row lives unchanged.
const std::string* text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void append_saved_filters(SQLite::Database& db, JsonWriter& w, const std::function<void()>& maybe_flush) {
  append_row_list(db, w, KEY, "SELECT id, name, query, created_at FROM saved_filters ORDER BY created_at, rowid",
                  maybe_flush);
}

bool is_saved_filters_key(std::string_view key) { return key == KEY; }

void store_saved_filters(SQLite::Database& db, const PlatformTableRows& rows) {
  auto found = rows.find(KEY);
  if (found == rows.end()) return;
  // Rows inserted earlier in the loop count too, so of two entries with the same name the first
  // wins.
  SQLite::Statement ins(db,
                        "INSERT INTO saved_filters (id, name, query, created_at) "
                        "SELECT ?1, ?2, ?3, COALESCE(?4, datetime('now')) WHERE NOT EXISTS "
                        "(SELECT 1 FROM saved_filters WHERE id = ?1 OR name = ?2)");
  for (const Json& row : found->second) {
    const std::string* id_text = text_of(row, "id");
    const std::string* name = text_of(row, "name");
    const std::string* query = text_of(row, "query");
    auto id = id_text ? normalize_uuid(*id_text) : std::nullopt;
    // The null tests come before the dereferences. An empty query is accepted, an empty name is
    // not.
    if (!id || !name || unicode_trim(*name) != *name || name->empty() ||
        code_point_count(*name) > MAX_NAME_CODE_POINTS || !query || query->size() > MAX_QUERY_BYTES) {
      log_warning("import left out one saved filter entry: not a valid entry");
      continue;
    }
    ins.reset();
    ins.bind(1, *id);
    ins.bind(2, *name);
    ins.bind(3, *query);
    if (const std::string* at = text_of(row, "created_at"))
      ins.bind(4, *at);
    else
      ins.bind(4);
    ins.exec();
  }
}

}  // namespace kovra
