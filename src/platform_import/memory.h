// What the platform import remembers between files, as the user settled it:
// which journal account a platform's account goes to, the power of ten a
// journal account's prices of a root are written times, and the zone last
// chosen for a platform. User data: it travels in the export.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kovra {

// The platform a format belongs to: "tradovate-fills" -> "tradovate".
std::string platform_of(std::string_view format);

// File account -> journal account id, for accounts that still exist.
std::map<std::string, std::string, std::less<>> remembered_accounts(SQLite::Database& db, const std::string& platform);
// Root -> divisor of the journal account's prices.
std::map<std::string, std::int64_t, std::less<>> remembered_scales(SQLite::Database& db, const std::string& account_id);
// "" when none was chosen yet.
std::string remembered_zone(SQLite::Database& db, const std::string& platform);

// kind: "account_map", "price_scale" or "time_zone" (the table's words).
void remember(SQLite::Database& db, const char* kind, const std::string& scope, const std::string& name,
              const std::string& value);

}  // namespace kovra
