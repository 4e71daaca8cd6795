// The export document and its import.
#pragma once

#include "http/handler.h"

namespace SQLite {
class Database;
}

namespace kovra {

inline constexpr const char* APP_VERSION = "1.0.0";

void export_data(const Ctx& ctx, const Input& in, Response& res);
void import_data(const Ctx& ctx, const Input& in, Response& res);

// The import of one export document on disk, shared by the import route and
// the restore routes. `restore` replaces a journal that holds no trade by
// the file's accounts and active account (*replaced then says true); into a
// journal with trades it is the merge by identifier. Returns the five
// import counters; refuses (400 "Invalid file format", "Not a valid Kovra
// Journal export file") a document it cannot read or that is not ours,
// having stored nothing.
Json import_document(const Ctx& ctx, const std::filesystem::path& file, bool restore, bool* replaced);
// True when a restore would replace the journal: no trades, and nothing
// stored for its accounts (rules, trading days).
bool journal_is_empty(SQLite::Database& db);

}  // namespace kovra
