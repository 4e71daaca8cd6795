/*
 * Finds the account a request is about, from the query or the path, and returns its id only after
 * require_account has accepted it.
 */
#include "desk/desk_scope.h"

#include "common/refusal.h"
#include "common/values.h"

namespace kovra {

std::string desk_account(SQLite::Database& db, const Input& in) {
  auto param = in.query("account_id");
  if (!param) {
    auto active = get_active_account_id(db);
    if (!active) throw Refusal{404, "Account not found"};
    // The active id passes the same check as one the client sends.
    require_account(db, *active);
    return *active;
  }
  std::string id = account_id_of(*param);
  require_account(db, id);
  return id;
}

std::string path_account(SQLite::Database& db, const Input& in) {
  std::string id = account_id_of(in.args.at(0));
  require_account(db, id);
  return id;
}

}  // namespace kovra
