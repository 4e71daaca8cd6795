// Filters the trader saved under a name: the query text of the trade filter
// ("instrument=MNQ&weekday=2"), read back by the page. The rows are the
// trader's own, not an account's, and travel in the export.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

#include "common/json_text.h"

namespace kovra {

void mig_create_saved_filters(SQLite::Database& db);

// Every saved filter, oldest first: [{"created_at","id","name","query"}].
Json list_saved_filters(SQLite::Database& db);
// Stores the query under the name: replaces the query of a filter of that
// name (keeping its id), else adds one. Returns the id and whether it was
// new.
std::pair<std::string, bool> save_filter(SQLite::Database& db, const std::string& name, const std::string& query);
// False when there is no such filter.
bool delete_saved_filter(SQLite::Database& db, const std::string& id);

}  // namespace kovra
