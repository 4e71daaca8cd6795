// An account's start of the trading day. Without one, its days begin at
// midnight of its trades' dates, as they always did.
#include "common/refusal.h"
#include "desk/desk.h"
#include "desk/desk_scope.h"
#include "store/store.h"
#include "store/trading_day.h"

namespace kovra {
namespace {

// All three handlers reply in this shape; an account without a start still gets the trading_day
// key, set to null.
Json answer(const std::string& account_id, const std::optional<DayStart>& start) {
  return {{"account_id", account_id}, {"trading_day", start ? day_start_json(*start) : Json(nullptr)}};
}

// Throws the given refusal as a 400 when the key is absent or holds something other than a string.
// An empty string passes here and is left to the caller's own checks.
std::string text_field(const Json& body, const char* key, const char* refusal) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) throw Refusal{400, refusal};
  return it->get<std::string>();
}

}  // namespace

void get_day_start(const Ctx& ctx, const Input& in, Response& res) {
  auto db = get_db(ctx.db_path);
  const std::string id = path_account(db, in);
  send_json(res, answer(id, load_day_start(db, id)));
}

void put_day_start(const Ctx& ctx, const Input& in, Response& res) {
  DayStart start{text_field(in.json, "starts_at", "Invalid starts_at"),
                 text_field(in.json, "time_zone", "Invalid time_zone")};
  // Both values are checked before the database is opened, so a malformed body starts no
  // transaction and is refused ahead of an unknown account.
  if (!day_start_minutes(start.starts_at)) throw Refusal{400, "Invalid starts_at"};
  if (!is_known_time_zone(start.time_zone)) throw Refusal{400, "Invalid time_zone"};
  auto db = get_db(ctx.db_path);
  WriteTransaction tx(db);
  const std::string id = path_account(db, in);
  save_day_start(db, id, start);
  // The reply follows the commit, so a commit that throws is not answered as a success.
  tx.commit();
  send_json(res, answer(id, start));
}

void delete_day_start(const Ctx& ctx, const Input& in, Response& res) {
  auto db = get_db(ctx.db_path);
  WriteTransaction tx(db);
  const std::string id = path_account(db, in);
  save_day_start(db, id, std::nullopt);
  tx.commit();
  send_json(res, answer(id, std::nullopt));
}

}  // namespace kovra
