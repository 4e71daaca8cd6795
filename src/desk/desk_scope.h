// Which account a desk or day request is about. Private to the desk.
#pragma once

#include <optional>
#include <string>

#include "http/handler.h"
#include "store/store.h"

namespace kovra {

// The account named by the query parameter "account_id", or the active
// account when there is none. Nothing, with the error sent, when the
// parameter is not an identifier (400) or names no account (404).
std::optional<std::string> desk_account(SQLite::Database& db, const Input& in, Response& res);

// The account of the path's first segment; nothing, with the error sent,
// when it is not an identifier or names no account.
std::optional<std::string> path_account(SQLite::Database& db, const Input& in, Response& res);

}  // namespace kovra
