/*
 * Turns query rows into JSON one at a time, opening the array only at the first.
 */
#include "exchange/export_lists.h"

#include "store/store.h"

namespace kovra {

void append_row_list(SQLite::Database& db, JsonWriter& w, std::string_view key, const char* select,
                     const std::function<void()>& maybe_flush, std::initializer_list<const char*> drop_when_null) {
  SQLite::Statement q(db, select);
  bool first = true;
  while (q.executeStep()) {
    if (first) {
      w.key(key);
      w.begin_array();
    }
    first = false;
    Json row = row_to_dict(q);
    // A name the query lacks does no harm: row[column] adds it as null, then it is erased.
    for (const char* column : drop_when_null)
      if (row[column].is_null()) row.erase(column);
    w.value(row);
    maybe_flush();
  }
  // Without rows no array was opened.
  if (!first) w.end_array();
}

}  // namespace kovra
