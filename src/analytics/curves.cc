// Balance figures of an account (or of all accounts) and the cumulative P&L
// curves per trade model. Read-only.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "analytics/analytics.h"
#include "analytics/range_plan.h"
#include "common/json_writer.h"
#include "common/values.h"
#include "store/store.h"

namespace kovra {
namespace {

void bind_account(SQLite::Statement& stmt, int index, const std::optional<std::string>& account_id) {
  if (account_id)
    stmt.bind(index, *account_id);
  else
    stmt.bind(index);  // NULL matches no trade
}

struct Balance {
  double starting_balance = 50000.0;
  std::string name;
};

// The accounts an account state covers: the active one, all of them, or
// the filter's list.
struct Scope {
  bool all_accounts = false;
  std::optional<std::string> account_id;
  const TradeFilter* filter = nullptr;

  bool listed() const { return filter->accounts.has_value(); }
  // The same trades for the day sums and the trade list.
  std::string where() const {
    std::string conditions = filter->conditions(true);
    if (listed()) return " WHERE " + filter->accounts_condition() + conditions;
    if (all_accounts) return conditions.empty() ? "" : " WHERE 1" + conditions;
    return " WHERE account_id = ?" + conditions;
  }
  void bind(SQLite::Statement& stmt) const {
    int i = 1;
    if (listed())
      i = filter->bind_accounts(stmt, i);
    else if (!all_accounts)
      bind_account(stmt, i++, account_id);
    filter->bind(stmt, i, true);
  }
};

Balance scope_balance(SQLite::Database& db, const Scope& scope) {
  Balance b;
  if (scope.listed()) {
    // One account reads as that account; several as their names together.
    b.starting_balance = 0.0;
    for (const auto& id : *scope.filter->accounts) {
      SQLite::Statement stmt(db, "SELECT name, starting_balance FROM accounts WHERE id = ?");
      stmt.bind(1, id);
      if (!stmt.executeStep()) continue;
      b.name += b.name.empty() ? stmt.getColumn(0).getString() : ", " + stmt.getColumn(0).getString();
      b.starting_balance += stmt.getColumn(1).getDouble();
    }
    return b;
  }
  if (scope.all_accounts) {
    b.starting_balance = db.execAndGet("SELECT COALESCE(SUM(starting_balance), 0.0) FROM accounts").getDouble();
    b.name = "All Accounts Combined";
    return b;
  }
  SQLite::Statement stmt(db, "SELECT name, starting_balance FROM accounts WHERE id = ?");
  bind_account(stmt, 1, scope.account_id);
  if (stmt.executeStep()) {
    b.name = stmt.getColumn(0).getString();
    b.starting_balance = stmt.getColumn(1).getDouble();
  }
  return b;
}

// A stored date or time: its text, or for a time that is NULL the empty
// text when `null_as_empty`.
void append_text(JsonWriter& w, const SQLite::Column& column, bool null_as_empty) {
  if (column.isText())
    w.value(std::string_view(column.getText(), static_cast<size_t>(column.getBytes())));
  else if (null_as_empty && column.isNull())
    w.value("");
  else
    w.value(null_as_empty ? Json(column.getString()) : column_value(column));
}

// One model's points, written straight into the response text: a long
// journal has tens of thousands of points, and a JSON tree of them would
// cost several times the query itself in time and memory.
void fetch_model(SQLite::Database& db, const TradeRange& range, const std::string& source, const std::string& model,
                 JsonWriter& w) {
  SQLite::Statement stmt(db, "SELECT date, time, pnl FROM " + source + range_where(range) + " AND model_type = ?" +
                                 std::string(CURVE_ORDER));
  stmt.bind(bind_range(stmt, range), model);

  w.begin_array();
  double cumulative = 0.0;
  while (stmt.executeStep()) {
    double pnl = stmt.getColumn(2).getDouble();
    cumulative += pnl;
    w.begin_object();
    w.member("cumulative", round_to(cumulative, 2));
    w.key("date");
    append_text(w, stmt.getColumn(0), false);
    w.member("pnl", pnl);
    w.key("time");
    append_text(w, stmt.getColumn(1), true);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

void get_account(const Ctx& ctx, const Input& in, Response& res) {
  SQLite::Database db = get_db(ctx.db_path);
  TradeFilter filter = requested_filter(db, in);
  Scope scope{in.query("all_accounts") == "1", std::nullopt, &filter};
  if (scope.listed()) {
    scope.all_accounts = false;
    if (filter.accounts->size() == 1) scope.account_id = filter.accounts->front();
  } else if (!scope.all_accounts) {
    scope.account_id = get_active_account_id(db);
  }
  Balance balance = scope_balance(db, scope);
  const double start = balance.starting_balance;

  // Day-end balances: the running balance is never rounded, only the points.
  SQLite::Statement days(db,
                         "SELECT date, SUM(pnl) AS pnl FROM trades" + scope.where() + " GROUP BY date ORDER BY date");
  scope.bind(days);
  Json curve = Json::array();
  NeumaierSum total;
  double running = start;
  double peak = start;
  while (days.executeStep()) {
    double day_pnl = days.getColumn(1).getDouble();
    total.add(day_pnl);
    running += day_pnl;
    double shown = round_to(running, 2);
    if (shown > peak) peak = shown;
    Json point = Json::object();
    point["date"] = column_value(days.getColumn(0));
    point["balance"] = shown;
    point["pnl"] = column_value(days.getColumn(1));
    curve.push_back(std::move(point));
  }

  // The drawdown walks single trades, so a fall within a day counts.
  SQLite::Statement trades(db, "SELECT pnl FROM trades" + scope.where() + std::string(CURVE_ORDER));
  scope.bind(trades);
  double level = start, top = start, max_drawdown = 0.0;
  while (trades.executeStep()) {
    level += trades.getColumn(0).getDouble();
    if (level > top) top = level;
    if (top - level > max_drawdown) max_drawdown = top - level;
  }

  Json out = Json::object();
  out["starting_balance"] = start;
  out["current_balance"] = round_to(start + total.value(), 2);
  out["total_pnl"] = curve.empty() ? Json(0) : Json(round_to(total.value(), 2));
  out["max_drawdown"] = round_to(max_drawdown, 2);
  out["peak_balance"] = round_to(peak, 2);
  out["equity_curve"] = std::move(curve);
  out["account_name"] = balance.name;
  out["account_id"] = scope.account_id ? Json(*scope.account_id) : Json(nullptr);
  out["all_accounts"] = scope.all_accounts;
  send_json(res, out);
}

void model_equity(const Ctx& ctx, const Input& in, Response& res) {
  SQLite::Database db = get_db(ctx.db_path);
  TradeRange range = requested_range(db, in);
  const std::string source = trades_source(db, range);

  std::string body;
  JsonWriter w(body, JsonForm::response);
  w.begin_object();
  w.member("all_accounts", range.scope_is_all());
  w.key("continuation");
  fetch_model(db, range, source, "continuation", w);
  w.key("reversal");
  fetch_model(db, range, source, "reversal", w);
  w.end_object();
  body += '\n';
  res.status = 200;
  res.set_content(std::move(body), "application/json");
}

}  // namespace kovra
