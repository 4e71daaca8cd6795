/*
 * Keeps named filter queries in one table, with the name acting as the key: save_filter looks it
 * up, then either rewrites that row's query or adds a row. The table made by
 * mig_create_saved_filters has to exist before the other functions are called.
 */
#include "store/saved_filters.h"

#include "common/values.h"
#include "store/store.h"

namespace kovra {

void mig_create_saved_filters(SQLite::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS saved_filters (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    query TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
))");
}

Json list_saved_filters(SQLite::Database& db) {
  // datetime('now') counts whole seconds, so rowid settles the order of filters saved within the
  // same one.
  SQLite::Statement q(db, "SELECT created_at, id, name, query FROM saved_filters ORDER BY created_at, rowid");
  return rows_to_list(q);
}

std::pair<std::string, bool> save_filter(SQLite::Database& db, const std::string& name, const std::string& query) {
  SQLite::Statement found(db, "SELECT id FROM saved_filters WHERE name = ?");
  found.bind(1, name);
  if (found.executeStep()) {
    std::string id = found.getColumn(0).getString();
    // Only the query changes; id and created_at stay, so the filter keeps its place in the list.
    SQLite::Statement upd(db, "UPDATE saved_filters SET query = ? WHERE id = ?");
    upd.bind(1, query);
    upd.bind(2, id);
    upd.exec();
    return {id, false};
  }
  std::string id = new_uuid();
  SQLite::Statement ins(db, "INSERT INTO saved_filters (id, name, query) VALUES (?, ?, ?)");
  ins.bind(1, id);
  ins.bind(2, name);
  ins.bind(3, query);
  ins.exec();
  return {id, true};
}

bool delete_saved_filter(SQLite::Database& db, const std::string& id) {
  SQLite::Statement del(db, "DELETE FROM saved_filters WHERE id = ?");
  del.bind(1, id);
  return del.exec() > 0;
}

}  // namespace kovra
