/*
 * Stores and recalls import choices as text in one table, keyed by kind, scope and name. Account
 * maps and time zones are scoped by platform, price scales by journal account, so a value must be
 * written under the scope its reader asks with. Where nothing is stored, the readers return an
 * empty map or string.
 */
#include "platform_import/memory.h"

#include <charconv>

namespace kovra {

// "tradovate-position-history" gives "tradovate"; a name without a hyphen comes back whole.
std::string platform_of(std::string_view format) { return std::string(format.substr(0, format.find('-'))); }

std::map<std::string, std::string, std::less<>> remembered_accounts(SQLite::Database& db, const std::string& platform) {
  std::map<std::string, std::string, std::less<>> out;
  // The join drops mappings whose journal account no longer exists.
  SQLite::Statement q(db,
                      "SELECT m.name, m.value FROM platform_memory m JOIN accounts a ON a.id = m.value "
                      "WHERE m.kind = 'account_map' AND m.scope = ?");
  q.bind(1, platform);
  while (q.executeStep()) out.emplace(q.getColumn(0).getString(), q.getColumn(1).getString());
  return out;
}

std::map<std::string, std::int64_t, std::less<>> remembered_scales(SQLite::Database& db,
                                                                   const std::string& account_id) {
  std::map<std::string, std::int64_t, std::less<>> out;
  SQLite::Statement q(db, "SELECT name, value FROM platform_memory WHERE kind = 'price_scale' AND scope = ?");
  q.bind(1, account_id);
  while (q.executeStep()) {
    std::string text = q.getColumn(1).getString();
    std::int64_t divisor = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), divisor);
    // The whole text must be a number of at least 1: "100" is kept, while "100x", "0" and an
    // overflowing value are skipped without an error.
    if (ec == std::errc() && end == text.data() + text.size() && divisor >= 1) {
      out.emplace(q.getColumn(0).getString(), divisor);
    }
  }
  return out;
}

std::string remembered_zone(SQLite::Database& db, const std::string& platform) {
  SQLite::Statement q(db, "SELECT value FROM platform_memory WHERE kind = 'time_zone' AND scope = ? AND name = ''");
  q.bind(1, platform);
  return q.executeStep() ? q.getColumn(0).getString() : std::string();
}

void remember(SQLite::Database& db, const char* kind, const std::string& scope, const std::string& name,
              const std::string& value) {
  SQLite::Statement q(db, "INSERT OR REPLACE INTO platform_memory (kind, scope, name, value) VALUES (?, ?, ?, ?)");
  q.bind(1, kind);
  q.bind(2, scope);
  q.bind(3, name);
  q.bind(4, value);
  q.exec();
}

}  // namespace kovra
