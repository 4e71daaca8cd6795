// Which account a desk or day request is about. Private to the desk.
#pragma once

#include <optional>
#include <string>

#include "http/handler.h"
#include "store/store.h"

namespace kovra {

// The account named by the query parameter "account_id", or the active
// account when there is none. Refused when the parameter is not an
// identifier (400) or names no account (404).
std::string desk_account(SQLite::Database& db, const Input& in);

// The account of the path's first segment; refused when it is not an
// identifier (400) or names no account (404).
std::string path_account(SQLite::Database& db, const Input& in);

}  // namespace kovra
