// The read side of the journal: the trade listing with its filters and
// thumbnails, and the distinct tags of the active account. Neither route
// writes or posts a backup signal.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/values.h"
#include "store/store.h"
#include "trades/trades.h"

namespace kovra {
namespace {

constexpr std::int64_t MAX_LISTING_LIMIT = 10000;
// Identifiers per image query; well below SQLite's limit on parameters.
constexpr size_t IMAGE_QUERY_CHUNK = 500;

// Every column of a trade, named so the answer does not depend on the order
// in which migrations added them.
constexpr const char* TRADE_COLUMNS =
    "id, date, time, instrument, model_type, direction, entry_price, exit_price, risk_amount, pnl, contracts, "
    "outcome, notes, tags, created_at, updated_at, account_id";

// "limit" as a whole number clamped to 0..10000; anything else (2.5, 1e3,
// ten, the empty text) means no limit.
std::int64_t _listing_limit(const Input& in) {
  auto text = in.query("limit");
  std::optional<std::int64_t> value = text ? parse_whole(*text) : std::nullopt;
  return std::clamp<std::int64_t>(value.value_or(0), 0, MAX_LISTING_LIMIT);
}

std::set<std::string> _lowered_tags(std::string_view text) {
  std::set<std::string> tags;
  for (const auto& tag : split_tags(text)) tags.insert(unicode_lower(tag));
  return tags;
}

// Whole-tag equality after trimming and lower-casing: "scalp" matches
// " Scalp" but not "scalping".
bool _has_all_tags(const std::string& trade_tags, const std::set<std::string>& wanted) {
  std::set<std::string> own = _lowered_tags(trade_tags);
  return std::includes(own.begin(), own.end(), wanted.begin(), wanted.end());
}

// "pnl" / "risk_amount" rounded to 2 places when the risk is above 0.
Json _r_multiple(const Json& trade) {
  const Json& risk = trade["risk_amount"];
  const Json& pnl = trade["pnl"];
  if (!risk.is_number() || !pnl.is_number()) return nullptr;
  double r = risk.get<double>();
  if (!(r > 0.0)) return nullptr;
  return round_to(pnl.get<double>() / r, 2);
}

// Gives every listed trade its "images" array: the image rows of all of them,
// read a chunk of identifiers per statement, never one query per trade.
void _attach_images(SQLite::Database& db, Json& trades) {
  std::unordered_map<std::string, Json*> by_id;
  by_id.reserve(trades.size());
  for (auto& trade : trades) {
    trade["images"] = Json::array();
    by_id.emplace(trade["id"].get<std::string>(), &trade["images"]);
  }
  for (size_t start = 0; start < trades.size(); start += IMAGE_QUERY_CHUNK) {
    size_t end = std::min(trades.size(), start + IMAGE_QUERY_CHUNK);
    std::string sql = "SELECT id, trade_id, filename, thumbnail, sort_order FROM trade_images WHERE trade_id IN (";
    for (size_t i = start; i < end; ++i) sql += i == start ? "?" : ", ?";
    sql += ") ORDER BY trade_id, sort_order";
    SQLite::Statement q(db, sql);
    for (size_t i = start; i < end; ++i) q.bind(static_cast<int>(i - start + 1), trades[i]["id"].get<std::string>());
    while (q.executeStep()) {
      auto it = by_id.find(q.getColumn(1).getString());
      if (it == by_id.end()) continue;
      Json image = Json::object();
      image["id"] = column_value(q.getColumn(0));
      image["filename"] = column_value(q.getColumn(2));
      image["thumbnail"] = column_value(q.getColumn(3));
      image["sort_order"] = column_value(q.getColumn(4));
      it->second->push_back(std::move(image));
    }
  }
}

}  // namespace

void get_trades(const Ctx& ctx, const Input& in, httplib::Response& res) {
  std::int64_t limit = _listing_limit(in);
  bool all_accounts = in.query("all_accounts") == "1";
  std::string from = in.query("from").value_or("");
  std::string to = in.query("to").value_or("");
  std::string model = in.query("model").value_or("");
  std::string tags_param = in.query("tags").value_or("");
  bool tag_filter = !tags_param.empty();
  bool sql_limit = limit > 0 && !tag_filter;

  Json trades = Json::array();
  {
    auto db = get_db(ctx.db_path);
    // One read transaction, so the trades and their images come from the
    // same state of the file.
    SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
    std::optional<std::string> account;
    if (!all_accounts) {
      account = get_active_account_id(db);
      if (!account) return send_json(res, trades);
    }

    std::string sql = std::string("SELECT ") + TRADE_COLUMNS + " FROM trades WHERE 1";
    std::vector<std::string> binds;
    if (account) {
      // A limited listing walks the date index newest first and stops early;
      // the account index would read the whole account and sort it.
      sql += sql_limit ? " AND +account_id = ?" : " AND account_id = ?";
      binds.push_back(*account);
    }
    if (!from.empty()) {
      sql += " AND date >= ?";
      binds.push_back(from);
    }
    if (!to.empty()) {
      sql += " AND date <= ?";
      binds.push_back(to);
    }
    if (model == "continuation" || model == "reversal") {
      sql += " AND model_type = ?";
      binds.push_back(model);
    }
    sql += " ORDER BY date DESC, time DESC";
    if (sql_limit) sql += " LIMIT " + std::to_string(limit);

    SQLite::Statement q(db, sql);
    for (size_t i = 0; i < binds.size(); ++i) q.bind(static_cast<int>(i + 1), binds[i]);
    std::set<std::string> wanted = tag_filter ? _lowered_tags(tags_param) : std::set<std::string>{};
    while (q.executeStep()) {
      if (!wanted.empty() && !_has_all_tags(q.getColumn(13).getString(), wanted)) continue;
      trades.push_back(row_to_dict(q));
      if (limit > 0 && static_cast<std::int64_t>(trades.size()) == limit) break;
    }
    if (!trades.empty()) _attach_images(db, trades);
  }
  for (auto& trade : trades) trade["rr"] = _r_multiple(trade);
  send_json(res, trades);
}

void get_tags(const Ctx& ctx, const Input&, httplib::Response& res) {
  std::set<std::string> distinct;
  {
    auto db = get_db(ctx.db_path);
    auto account = get_active_account_id(db);
    if (account) {
      SQLite::Statement q(db, "SELECT tags FROM trades WHERE account_id = ? AND tags != ''");
      q.bind(1, *account);
      while (q.executeStep())
        for (auto& tag : split_tags(q.getColumn(0).getString())) distinct.insert(std::move(tag));
    }
  }
  // By lower-cased form in code-point order (UTF-8 byte order is code-point
  // order); the exact text breaks ties so the order is always the same.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(distinct.size());
  for (const auto& tag : distinct) keyed.emplace_back(unicode_lower(tag), tag);
  std::sort(keyed.begin(), keyed.end());
  Json tags = Json::array();
  for (auto& [lowered, tag] : keyed) tags.push_back(std::move(tag));
  send_json(res, tags);
}

}  // namespace kovra
