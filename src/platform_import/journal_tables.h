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

// Which journal account each of a file's accounts goes to: the ones the user
// mapped, else the account of the request. A file account mapped to an
// account made on the spot has no id until the import makes it.
struct AccountRouting {
  std::string account_id;                                     // the request's
  std::map<std::string, std::string, std::less<>> existing;   // file account -> journal account id
  std::map<std::string, std::string, std::less<>> to_create;  // file account -> name of the new account

  // The journal account of a file account; "" for one still to be made.
  const std::string& journal_account(std::string_view file_account) const;
};

struct JournalTables {
  std::map<std::string, platform::Instrument, std::less<>> instruments;
  // Per side per contract, by journal account and root.
  std::map<std::string, std::map<std::string, double, std::less<>>, std::less<>> fees;
  AccountRouting routing;

  platform::InstrumentLookup instrument_lookup() const;
  platform::FeeLookup fee_lookup() const;
};

// The instruments and the fee profiles of every account the routing names,
// as one read sees them.
JournalTables load_journal_tables(SQLite::Database& db, AccountRouting routing);

// A root symbol as the tables key it: 1 to 12 ASCII letters or digits,
// upper-cased ("mnq" -> "MNQ"). Nothing for any other text.
std::optional<std::string> normalize_root(std::string_view text);

}  // namespace kovra
