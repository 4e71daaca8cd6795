// Program-wide settings kept in the journal's key/value table
// (account_settings), beside the active account's pointer.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

namespace kovra {

// The second folder every backup is also written to; "" when none.
inline constexpr const char* MIRROR_FOLDER_KEY = "backup_mirror_folder";

// The stored value, "" when the key is not set.
std::string read_setting(SQLite::Database& db, const char* key);
// Stores `value`; the empty text removes the key.
void write_setting(SQLite::Database& db, const char* key, const std::string& value);

}  // namespace kovra
