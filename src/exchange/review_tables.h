// Playbooks, their criteria, the mistake labels, the trades' reviews and the
// accounts' trading-day starts in the export document and its import, as
// flat lists under keys of their own. Each key is written only when it has rows (the mistakes only once
// the list differs from the one the program starts with), so a journal that
// never reviewed a trade exports exactly as before.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <string_view>

#include "common/json_writer.h"
#include "exchange/platform_tables.h"

namespace kovra {

// Appends the lists with rows, calling `maybe_flush` between rows.
void append_review_tables(SQLite::Database& db, JsonWriter& w, const std::function<void()>& maybe_flush);

// Whether a top-level key of the document is one of these lists.
bool is_review_table_key(std::string_view key);

// Stores the rows inside the import's transaction, after the trades. What is
// there already is kept as stored, and a criterion or a mark is added only
// with the playbook or the review this import adds. `replacing` (a restore
// into an empty journal): the file's mistake list takes the place of the
// program's own.
void store_review_tables(SQLite::Database& db, const PlatformTableRows& rows, bool replacing);

}  // namespace kovra
