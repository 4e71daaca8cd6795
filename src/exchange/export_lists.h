// One list of the export document: the rows of a query written under a key
// of their own, each row an object of its columns. A query that yields no
// row writes no key at all, so a feature the journal never used leaves the
// document exactly as earlier programs wrote and read it.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <initializer_list>
#include <string_view>

#include "common/json_writer.h"

namespace kovra {

// Appends `"key": [{...}, ...]` for the rows `select` yields, in its order,
// calling `maybe_flush` after each row. Columns named in `drop_when_null`
// are left out of a row where they are NULL (values added by a later
// migration, which older rows never had). Reads through `db`, the export's
// snapshot.
void append_row_list(SQLite::Database& db, JsonWriter& w, std::string_view key, const char* select,
                     const std::function<void()>& maybe_flush, std::initializer_list<const char*> drop_when_null = {});

}  // namespace kovra
