// Trades of a file the journal already holds, from an earlier import of the
// same file or of another export of the same session (fills, orders and
// performance files of one platform describe the same trades with their
// own precision and fees).
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <vector>

#include "platform/platform.h"
#include "platform_import/journal_tables.h"

namespace kovra {

// exact: the same fingerprint, or the same account, contract, direction,
// contracts, average prices to the tick, instants to the second and P&L to
// the cent; probable: the same but instants up to a minute apart or another
// P&L (fees differ between exports).
// deleted: the fingerprint of a trade the user deleted after importing it.
enum class Match { none, exact, probable, deleted };

inline constexpr const char* EXACT_NOTE = "already in the journal (from an earlier import)";
inline constexpr const char* PROBABLE_NOTE = "probably already in the journal";

// One per trade of the result, in its order. A stored trade matches one
// trade of the file at most; a trade repeated within the file is exact.
// Called inside a transaction: one read for thousands of lookups.
std::vector<Match> match_stored(SQLite::Database& db, const platform::ReadResult& result, const JournalTables& tables);

}  // namespace kovra
