#include "trades/listing_selection.h"

#include <algorithm>

#include "common/values.h"
#include "store/store.h"

namespace kovra {
namespace {

constexpr std::int64_t MAX_LISTING_LIMIT = 10000;

// "limit" as a whole number clamped to 0..10000; anything else (2.5, 1e3,
// ten, the empty text) means no limit.
std::int64_t listing_limit(const Input& in) {
  auto text = in.query("limit");
  std::optional<std::int64_t> value = text ? parse_whole(*text) : std::nullopt;
  return std::clamp<std::int64_t>(value.value_or(0), 0, MAX_LISTING_LIMIT);
}

}  // namespace

ListingSelection::ListingSelection(SQLite::Database& db, const Input& in) {
  limit_ = listing_limit(in);
  filter_ = read_trade_filter(
      db, [&](std::string_view name) { return in.query(name); }, ModelRule::ignore_unusable);
  // A report row's trades: the grouping and the row's key ("tag" rows go
  // through the tag filter, which compares tags the same way).
  group_ = find_trade_group(in.query("group").value_or(""));
  group_key_ = in.query("key").value_or("");
  playbook_ = in.query("playbook").value_or("");
  if (group_ && group_->name == "tag") {
    std::string tag = unicode_lower(unicode_trim(group_key_));
    auto& wanted = filter_.tags_all;
    if (!tag.empty() && std::find(wanted.begin(), wanted.end(), tag) == wanted.end()) wanted.push_back(tag);
    group_ = nullptr;
  }
  bool tag_filter = !filter_.tags_all.empty() || !filter_.tags_any.empty() || !filter_.tags_not.empty();
  sql_limit_ = limit_ > 0 && !tag_filter && !group_;
  if (in.query("all_accounts") != "1" && !filter_.accounts) {
    account_ = get_active_account_id(db);
    nothing = !account_;
  }
}

std::string ListingSelection::sql() const {
  // A limited listing walks the date index newest first and stops early;
  // the account or model index would read every match and sort it, and
  // for limits below 10 SQLite 3.40 even prefers a full scan and sort
  // (55 ms instead of 1 ms on 100,000 trades). The rows are the same.
  std::string sql = std::string("SELECT ") + TRADE_COLUMNS +
                    (sql_limit_ ? " FROM trades INDEXED BY idx_trades_date WHERE 1" : " FROM trades WHERE 1");
  if (account_) sql += " AND account_id = ?";
  if (filter_.accounts) sql += " AND " + filter_.accounts_condition();
  sql += filter_.conditions(true);
  sql += " ORDER BY date DESC, time DESC";
  if (sql_limit_) sql += " LIMIT " + std::to_string(limit_);
  return sql;
}

void ListingSelection::bind(SQLite::Statement& q) const {
  int next = 1;
  if (account_) q.bind(next++, *account_);
  next = filter_.bind_accounts(q, next);
  filter_.bind(q, next, true);
}

}  // namespace kovra
