// The tables of platform imports in the export document and in its import:
// user-added or corrected instruments ("instruments"), the accounts' fee
// profiles ("fee_profiles"), the records of imported trades
// ("imported_trades"), their fills ("fills") and the fingerprints of
// imported trades deleted or merged ("retired_imports") and the
// excursions their files stated ("trade_excursions"), and what the import
// remembers of the user's choices ("platform_memory"). Each key is written only when its table holds user
// data, so a journal that never used platform imports exports exactly as
// before, and a document without the keys imports as before.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"

namespace kovra {

// Writes the member "key": [...] of each table with user rows into the
// document's object, calling `maybe_flush` between rows. Reads through `db`
// (the export's snapshot).
void append_platform_tables(SQLite::Database& db, JsonWriter& w, const std::function<void()>& maybe_flush);

// Whether a top-level key of the document is one of these tables.
bool is_platform_table_key(std::string_view key);

// The rows read from the document, by key; each row an object of scalars.
using PlatformTableRows = std::map<std::string, std::vector<Json>, std::less<>>;

// Merges the rows into the journal inside the import's transaction, after
// its accounts and trades: a row whose identifier is already there is kept
// as stored (an instrument only when the user made it), rows that do not
// check out or whose account or trade is missing are left out and logged.
void store_platform_tables(SQLite::Database& db, const PlatformTableRows& rows);

}  // namespace kovra
