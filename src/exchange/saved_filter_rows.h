// The saved filters in the export document ("saved_filters", a list of
// {"id","name","query","created_at"}) and in its import. The key is written
// only when there are saved filters, so a journal without any exports as
// before.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <string_view>

#include "common/json_writer.h"
#include "exchange/platform_tables.h"

namespace kovra {

void append_saved_filters(SQLite::Database& db, JsonWriter& w, const std::function<void()>& maybe_flush);

bool is_saved_filters_key(std::string_view key);

// Inside the import's transaction: a filter whose id or name is there
// already is kept as stored; entries that do not check out are left out and
// logged.
void store_saved_filters(SQLite::Database& db, const PlatformTableRows& rows);

}  // namespace kovra
