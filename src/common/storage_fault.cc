/*
 * Classifies an exception by its dynamic type first and falls back on its message text; an SQLite
 * exception is settled by its code alone and never reaches the text search.
 */
#include "common/storage_fault.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kovra {

StorageFault storage_fault_of(const std::exception& e) {
  if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&e)) {
    // The low byte is the primary result code, so extended codes match too: 267
    // (SQLITE_CORRUPT_VTAB) & 0xff is 11, SQLITE_CORRUPT.
    switch (sql->getErrorCode() & 0xff) {
      case SQLITE_FULL:
        return StorageFault::disk_full;
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
        return StorageFault::damaged;
      default:
        return StorageFault::none;
    }
  }
  if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) {
    int code = sys->code().value();
    // Error numbers are errno values only in these two categories; elsewhere the same number may
    // mean something else.
    if (sys->code().category() == std::generic_category() || sys->code().category() == std::system_category())
      if (code == ENOSPC || code == EDQUOT) return StorageFault::disk_full;
  }
  // Failures passed on as text keep SQLite's words.
  if (std::strstr(e.what(), "database or disk is full")) return StorageFault::disk_full;
  if (std::strstr(e.what(), "database disk image is malformed")) return StorageFault::damaged;
  return StorageFault::none;
}

}  // namespace kovra
