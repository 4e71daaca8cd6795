// Account management: listing, creating, editing, deleting, ordering and
// switching accounts.
//
// Start-up leaves at least one account and a pointer that names one of them;
// these handlers keep it so. Every handler that checks and then writes takes
// the write lock before its first check (WriteTransaction), so two requests
// that overlap can never both pass a check that only one of them may pass
// (two deletions leaving no account, or an activation racing the deletion of
// the same account).
#include "accounts/accounts.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/values.h"
#include "images/images.h"
#include "store/store.h"
#include "store/trade_rows.h"

namespace kovra {
namespace {

constexpr double MAX_AMOUNT = 1000000000.0;
constexpr size_t MAX_NAME_CODE_POINTS = 80;
constexpr double DEFAULT_STARTING_BALANCE = 50000.0;

// An amount as the account routes take it: it must read as a number and lie
// in [0, MAX_AMOUNT]; infinity and not-a-number fail the range.
struct AmountRule {
  const char* key;
  const char* invalid;
  const char* out_of_range;
};

constexpr AmountRule STARTING_BALANCE{"starting_balance", "Invalid starting_balance", "Starting balance out of range"};
constexpr AmountRule DAILY_LOSS_LIMIT{"daily_loss_limit", "Invalid daily_loss_limit", "Daily loss limit out of range"};

// The refusal message for the value, or nothing when *out holds the amount.
std::optional<const char*> check_amount(const AmountRule& rule, const Json& value, double* out) {
  auto number = reads_as_number(value);
  if (!number) return rule.invalid;
  if (!(*number >= 0.0 && *number <= MAX_AMOUNT)) return rule.out_of_range;  // NaN fails too
  *out = *number;
  return std::nullopt;
}

// The trimmed name when it is a text of 1 to 80 code points after trimming.
// The page sends only texts; anything else has no name to offer.
std::optional<std::string> valid_name(const Json& value, bool* too_long) {
  *too_long = false;
  if (!value.is_string()) return std::nullopt;
  std::string name = unicode_trim(value.get_ref<const std::string&>());
  if (name.empty()) return std::nullopt;
  if (code_point_count(name) > MAX_NAME_CODE_POINTS) {
    *too_long = true;
    return std::nullopt;
  }
  return name;
}

const Json* body_key(const Input& in, const char* key) {
  auto it = in.json.find(key);
  return it == in.json.end() ? nullptr : &*it;
}

void set_active_pointer(SQLite::Database& db, const std::string& id) {
  SQLite::Statement q(db, "INSERT OR REPLACE INTO account_settings (key, value) VALUES ('active_account_id', ?)");
  q.bind(1, id);
  q.exec();
}

}  // namespace

void list_accounts(const Ctx& ctx, const Input&, Response& res) {
  Json accounts;
  std::optional<std::string> active;
  {
    auto db = get_db(ctx.db_path);
    // One read transaction, so the list and the active account come from the
    // same state of the file.
    SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
    SQLite::Statement q(db, R"(SELECT a.id, a.name, a.starting_balance, a.daily_loss_limit, a.sort_order,
       a.created_at, COUNT(t.id) AS trade_count, COALESCE(SUM(t.pnl), 0) AS total_pnl
FROM accounts a LEFT JOIN trades t ON t.account_id = a.id
GROUP BY a.id
ORDER BY a.sort_order ASC, a.created_at ASC)");
    accounts = rows_to_list(q);
    active = get_active_account_id(db);
  }
  send_json(res, {{"accounts", accounts}, {"active_id", active ? Json(*active) : Json(nullptr)}});
}

void create_account(const Ctx& ctx, const Input& in, Response& res) {
  // A name that is not a text counts as missing: nothing could be stored from it.
  const Json* name_value = body_key(in, "name");
  bool too_long = false;
  auto name = name_value ? valid_name(*name_value, &too_long) : std::nullopt;
  if (!name && !too_long) return send_error(res, 400, "Account name is required");
  if (too_long) return send_error(res, 400, "Name too long (max 80 chars)");

  double starting_balance = DEFAULT_STARTING_BALANCE;
  double daily_loss_limit = 0.0;
  for (auto [rule, out] :
       {std::pair{&STARTING_BALANCE, &starting_balance}, std::pair{&DAILY_LOSS_LIMIT, &daily_loss_limit}}) {
    const Json* value = body_key(in, rule->key);
    if (!value) continue;
    if (auto refusal = check_amount(*rule, *value, out)) return send_error(res, 400, *refusal);
  }

  std::string id = new_uuid();
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    insert_account(db, {id, *name, starting_balance, daily_loss_limit, std::nullopt, std::nullopt});
    tx.commit();
  }
  send_json(res, {{"id", id}, {"status", "created"}}, 201);
}

void update_account_record(const Ctx& ctx, const Input& in, Response& res) {
  const std::string id = account_id_of(in.args.at(0));
  auto db = get_db(ctx.db_path);
  WriteTransaction tx(db);
  require_account(db, id);

  std::vector<std::pair<const char*, Json>> changes;
  if (const Json* value = body_key(in, "name")) {
    bool too_long = false;
    auto name = valid_name(*value, &too_long);
    if (!name) return send_error(res, 400, "Invalid name");
    changes.emplace_back("name", *name);
  }
  for (const AmountRule* rule : {&STARTING_BALANCE, &DAILY_LOSS_LIMIT}) {
    const Json* value = body_key(in, rule->key);
    if (!value) continue;
    double amount = 0.0;
    if (auto refusal = check_amount(*rule, *value, &amount)) return send_error(res, 400, *refusal);
    changes.emplace_back(rule->key, amount);
  }
  if (changes.empty()) return send_error(res, 400, "No fields to update");

  // Column names come from the fixed keys above, never from the body.
  std::string sql = "UPDATE accounts SET ";
  for (size_t i = 0; i < changes.size(); ++i) sql += std::string(i ? ", " : "") + changes[i].first + " = ?";
  sql += " WHERE id = ?";
  SQLite::Statement upd(db, sql);
  int index = 1;
  for (const auto& change : changes) bind_json(upd, index++, change.second);
  upd.bind(index, id);
  upd.exec();
  tx.commit();
  send_json(res, {{"status", "updated"}});
}

void delete_account_record(const Ctx& ctx, const Input& in, Response& res) {
  const std::string id = account_id_of(in.args.at(0));
  std::vector<std::string> image_paths;
  {
    auto db = get_db(ctx.db_path);
    // The write lock is held from the checks to the commit: a second deletion
    // waits and then sees this one's result, so the last account survives.
    WriteTransaction tx(db);
    require_account(db, id);
    SQLite::Statement count(db, "SELECT COUNT(*) FROM accounts");
    count.executeStep();
    if (count.getColumn(0).getInt64() <= 1)
      return send_error(res, 400, "Can't delete the only account. Create another first.");

    if (get_active_account_id(db) == id) {
      SQLite::Statement next(db,
                             "SELECT id FROM accounts WHERE id != ? ORDER BY sort_order ASC, created_at ASC LIMIT 1");
      next.bind(1, id);
      if (next.executeStep()) set_active_pointer(db, next.getColumn(0).getString());
    }

    SQLite::Statement paths(db, R"(SELECT i.filepath FROM trade_images i JOIN trades t ON t.id = i.trade_id
WHERE t.account_id = ? ORDER BY t.id, i.sort_order)");
    paths.bind(1, id);
    while (paths.executeStep()) image_paths.push_back(paths.getColumn(0).getString());

    // The image rows go with their trades by the cascade.
    SQLite::Statement del_trades(db, "DELETE FROM trades WHERE account_id = ?");
    del_trades.bind(1, id);
    del_trades.exec();
    SQLite::Statement del_account(db, "DELETE FROM accounts WHERE id = ?");
    del_account.bind(1, id);
    del_account.exec();
    tx.commit();
  }
  // Files go only after the commit: a failed deletion must not leave rows
  // that point at removed files.
  for (const auto& path : image_paths) {
    std::string failure = remove_image_file(ctx, path);
    if (!failure.empty())
      log_warning("orphan image after account delete %s: %s \xe2\x80\x94 %s", id.c_str(), path.c_str(),
                  failure.c_str());
  }
  send_json(res, {{"status", "deleted"}});
}

void activate_account(const Ctx& ctx, const Input& in, Response& res) {
  const std::string id = account_id_of(in.args.at(0));
  {
    auto db = get_db(ctx.db_path);
    // Check and write under one lock, so a deletion of the same account either
    // happens first (404 here) or sees the pointer on it and moves it.
    WriteTransaction tx(db);
    require_account(db, id);
    set_active_pointer(db, id);
    tx.commit();
  }
  // Switching accounts is not a change of the journal: no backup signal.
  send_json(res, {{"status", "activated"}, {"active_id", id}});
}

void reorder_accounts(const Ctx& ctx, const Input& in, Response& res) {
  const Json* ids_value = body_key(in, "ids");
  if (!ids_value || !ids_value->is_array() || ids_value->empty())
    return send_error(res, 400, "ids must be a non-empty list");
  std::vector<std::string> ids;
  ids.reserve(ids_value->size());
  for (const auto& element : *ids_value) {
    auto id = element.is_string() ? normalize_uuid(element.get_ref<const std::string&>()) : std::nullopt;
    if (!id) return send_error(res, 400, "All ids must be valid UUIDs");
    ids.push_back(std::move(*id));
  }
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    for (const auto& id : ids)
      if (!account_exists(db, id)) return send_error(res, 404, "Account " + id + " not found");
    // A repeated identifier ends with its later position.
    SQLite::Statement upd(db, "UPDATE accounts SET sort_order = ? WHERE id = ?");
    for (size_t position = 0; position < ids.size(); ++position) {
      upd.bind(1, static_cast<int64_t>(position));
      upd.bind(2, ids[position]);
      upd.exec();
      upd.reset();
    }
    tx.commit();
  }
  send_json(res, {{"status", "reordered"}});
}

void update_account(const Ctx& ctx, const Input& in, Response& res) {
  const Json* value = body_key(in, "starting_balance");
  if (!value || value->is_null()) return send_error(res, 400, "starting_balance required");
  double amount = 0.0;
  if (auto refusal = check_amount(STARTING_BALANCE, *value, &amount)) return send_error(res, 400, *refusal);
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    auto active = get_active_account_id(db);
    // Start-up always leaves an account; without one there is nothing to set,
    // and answering "updated" would report a change that never happened.
    if (!active) return send_error(res, 404, "Account not found");
    SQLite::Statement upd(db, "UPDATE accounts SET starting_balance = ? WHERE id = ?");
    upd.bind(1, amount);
    upd.bind(2, *active);
    upd.exec();
    tx.commit();
  }
  send_json(res, {{"status", "updated"}});
}

}  // namespace kovra
