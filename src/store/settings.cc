/*
 * Reads and writes key-value settings in which an empty value and a missing key are the same:
 * writing an empty string deletes the row, and reading an absent key gives an empty string.
 */
#include "store/settings.h"

namespace kovra {

std::string read_setting(SQLite::Database& db, const char* key) {
  SQLite::Statement q(db, "SELECT value FROM account_settings WHERE key = ?");
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getString() : std::string();
}

void write_setting(SQLite::Database& db, const char* key, const std::string& value) {
  if (value.empty()) {
    SQLite::Statement del(db, "DELETE FROM account_settings WHERE key = ?");
    del.bind(1, key);
    del.exec();
    return;
  }
  SQLite::Statement q(db, "INSERT OR REPLACE INTO account_settings (key, value) VALUES (?, ?)");
  q.bind(1, key);
  q.bind(2, value);
  q.exec();
}

}  // namespace kovra
