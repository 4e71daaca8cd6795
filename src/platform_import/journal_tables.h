// The journal's instrument table and an account's fee profile, read into
// memory as the lookups the platform reader takes. Private to this folder.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kovra {

struct JournalTables {
  std::map<std::string, platform::Instrument, std::less<>> instruments;
  std::map<std::string, double, std::less<>> fees;  // per side per contract, by root

  platform::InstrumentLookup instrument_lookup() const;
  platform::FeeLookup fee_lookup() const;
};

// Both tables as one read sees them; fees of `account_id`.
JournalTables load_journal_tables(SQLite::Database& db, const std::string& account_id);

// A root symbol as the tables key it: 1 to 12 ASCII letters or digits,
// upper-cased ("mnq" -> "MNQ"). Nothing for any other text.
std::optional<std::string> normalize_root(std::string_view text);

}  // namespace kovra
