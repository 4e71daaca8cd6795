/*
 * Turns the account reference of a request into the id of an account found in the given database.
 * Both lookups send the error themselves when they return nothing, so the caller only has to stop.
 */
#include "desk/desk_scope.h"

#include "common/values.h"

namespace kovra {
namespace {

bool account_exists(SQLite::Database& db, const std::string& id) {
  SQLite::Statement q(db, "SELECT 1 FROM accounts WHERE id = ?");
  q.bind(1, id);
  return q.executeStep();
}

// A missing id, as when no account is active, gets the same 404 as an id without a row.
std::optional<std::string> existing(SQLite::Database& db, std::optional<std::string> id, Response& res) {
  if (!id || !account_exists(db, *id)) {
    send_error(res, 404, "Account not found");
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::optional<std::string> desk_account(SQLite::Database& db, const Input& in, Response& res) {
  auto param = in.query("account_id");
  if (!param) return existing(db, get_active_account_id(db), res);
  auto id = normalize_uuid(*param);
  if (!id) {
    send_error(res, 400, "Invalid account id");
    return std::nullopt;
  }
  return existing(db, id, res);
}

std::optional<std::string> path_account(SQLite::Database& db, const Input& in, Response& res) {
  auto id = normalize_uuid(in.args.at(0));
  if (!id) {
    send_error(res, 400, "Invalid account id");
    return std::nullopt;
  }
  return existing(db, id, res);
}

}  // namespace kovra
