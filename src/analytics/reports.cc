// The breakdown report: the figures of the trades in a range per instrument,
// weekday, hour, tag, model, direction, month, R-multiple or contracts, one
// row per key. Read-only; recomputed on every request.
//
// One scan reads each trade's key column, pnl and risk, and the figures of
// every row are taken together in that scan, in the scan's order. They are
// the aggregates the statistics take per model (SUM, AVG, MAX, MIN, as the
// database takes them: plain double sums in scan order, a mean as the sum
// over the count) and are rounded by the database's own ROUND, so a model
// row carries the figures of the statistics' model summary. Grouping in the
// query instead would sort the scope and evaluate a dozen aggregates per
// trade, several times the cost of the scan.
#include <sqlite3.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/analytics.h"
#include "analytics/group_summary.h"
#include "analytics/range_plan.h"
#include "store/store.h"
#include "store/trade_groups.h"

namespace kovra {
namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The running aggregates of one row.
struct Figures {
  Json key;
  std::int64_t trades = 0, wins = 0, losses = 0, zeros = 0;
  double sum = 0, max = 0, min = 0, win_sum = 0, loss_sum = 0;
  std::int64_t risked = 0;
  double r_sum = 0;

  void add(double pnl, double risk) {
    if (trades == 0 || pnl > max) max = pnl;
    if (trades == 0 || pnl < min) min = pnl;
    ++trades;
    sum += pnl;
    if (pnl > 0) ++wins, win_sum += pnl;
    if (pnl < 0) ++losses, loss_sum += pnl;
    if (pnl == 0) ++zeros;
    if (risk > 0) ++risked, r_sum += pnl / risk;
  }
};

// ROUND(value, 2) by the database.
class DbRound {
 public:
  explicit DbRound(SQLite::Database& db) : stmt_(db, "SELECT ROUND(?1, 2)") {}
  double operator()(double value) {
    stmt_.reset();
    stmt_.bind(1, value);
    stmt_.executeStep();
    return stmt_.getColumn(0).getDouble();
  }

 private:
  SQLite::Statement stmt_;
};

// Report keys and the group-summary keys they come from.
constexpr std::pair<const char*, const char*> ROW_KEYS[] = {
    {"trades", "total_trades"},
    {"wins", "wins"},
    {"losses", "losses"},
    {"breakeven", "breakeven"},
    {"win_rate", "win_rate"},
    {"net_pnl", "total_pnl"},
    {"gross_profit", "gross_profit"},
    {"gross_loss", "gross_loss"},
    {"avg_win", "avg_win"},
    {"avg_loss", "avg_loss"},
    {"profit_factor", "profit_factor"},
    {"expectancy", "expectancy"},
    {"avg_r", "avg_r"},
    {"best", "best_trade"},
    {"worst", "worst_trade"},
};

Json report_row(const Figures& f, DbRound& round) {
  // The group summary's values with their types: counts as integers, the
  // gross sums as the integer 0 without winners or losers, means null
  // without trades to average.
  Json s = Json::object();
  s["total_trades"] = f.trades;
  s["wins"] = f.wins;
  s["losses"] = f.losses;
  s["breakeven"] = f.zeros;
  s["total_pnl"] = round(f.sum);
  s["best_trade"] = round(f.max);
  s["worst_trade"] = round(f.min);
  s["avg_win"] = f.wins ? Json(round(f.win_sum / static_cast<double>(f.wins))) : Json(nullptr);
  s["avg_loss"] = f.losses ? Json(round(f.loss_sum / static_cast<double>(f.losses))) : Json(nullptr);
  s["gross_profit"] = f.wins ? Json(f.win_sum) : Json(0);
  s["gross_loss"] = f.losses ? Json(-f.loss_sum) : Json(0);
  s["avg_r"] = f.risked ? Json(round(f.r_sum / static_cast<double>(f.risked))) : Json(nullptr);
  add_group_ratios(s);
  Json row = {{"key", f.key}};
  for (const auto& [key, from] : ROW_KEYS) row[key] = std::move(s[from]);
  return row;
}

}  // namespace

void reports(const Ctx& ctx, const Input& in, Response& res) {
  const std::string name = in.query("group").value_or("");
  const TradeGroup* group = find_trade_group(name);
  if (!group) return send_error(res, 400, "Invalid group");

  SQLite::Database db = get_db(ctx.db_path);
  TradeRange range = requested_range(db, in);
  SQLite::Statement stmt(db, "SELECT " + std::string(group->column) + ", pnl, risk_amount FROM " +
                                 scan_source(db, range) + range_where(range));
  bind_range(stmt, range);

  GroupKeys keys(db, *group, in.query("playbook").value_or(""));
  if (!keys.ready()) return send_error(res, 400, "Invalid playbook");
  std::map<GroupKey, Figures> rows;
  auto row_of = [&](const GroupKey& key) {
    auto [at, made] = rows.try_emplace(key);
    Figures& f = at->second;
    // A tag row shows the first spelling of its tag by code point ("ORB"
    // before "orb"), wherever each spelling occurs.
    Json shown = key.shown();
    if (made || (shown.is_string() && shown.get_ref<const std::string&>() < f.key.get_ref<const std::string&>()))
      f.key = std::move(shown);
    return &f;
  };
  // The rows of a trade, found once per distinct stored text (an
  // instrument, a date, a time, a tags text): no row for a trade without a
  // key, several for a trade's tags.
  std::unordered_map<std::string, std::vector<Figures*>, TextHash, std::equal_to<>> rows_by_text;
  const bool by_tag = has_many_keys(*group);
  std::int64_t unkeyed = 0;
  // "totals=1": the figures of every trade in the range once, whatever its
  // rows (a trade under two tags, or under none), for the table's last row.
  const bool with_totals = in.query("totals") == "1";
  Figures totals;
  while (stmt.executeStep()) {
    SQLite::Column value = stmt.getColumn(0);
    double pnl = stmt.getColumn(1).getDouble();
    double risk = stmt.getColumn(2).getDouble();
    if (with_totals) totals.add(pnl, risk);
    if (value.getType() == SQLITE_TEXT) {
      std::string_view text(value.getText(), static_cast<size_t>(value.getBytes()));
      auto found = rows_by_text.find(text);
      if (found == rows_by_text.end()) {
        std::vector<Figures*> targets;
        if (by_tag) {
          for (const GroupKey& key : keys.tags_of(value)) targets.push_back(row_of(key));
        } else if (GroupKey key = keys.key_of(value, pnl, risk);
                   key.kind != GroupKey::Kind::none || !group->drop_unkeyed) {
          targets.push_back(row_of(key));
        }
        found = rows_by_text.emplace(std::string(text), std::move(targets)).first;
      }
      if (found->second.empty() && !by_tag) ++unkeyed;
      for (Figures* f : found->second) f->add(pnl, risk);
      continue;
    }
    if (by_tag) continue;  // NULL tags: no tag
    GroupKey key = keys.key_of(value, pnl, risk);
    if (key.kind == GroupKey::Kind::none && group->drop_unkeyed)
      ++unkeyed;
    else
      row_of(key)->add(pnl, risk);
  }

  DbRound round(db);
  Json out_rows = Json::array();
  for (const auto& [key, figures] : rows) {
    out_rows.push_back(report_row(figures, round));
    keys.describe(out_rows.back());
  }
  Json out = {{"group", name}, {"rows", std::move(out_rows)}};
  if (with_totals) out["totals"] = report_row(totals, round);
  if (name == "hour") out["untimed"] = unkeyed;
  // Only trades whose files state their excursions have a key.
  if (name == "exit_efficiency") out["without_excursions"] = unkeyed;
  send_json(res, out);
}

}  // namespace kovra
