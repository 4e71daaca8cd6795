// Daily results behind the calendar, and today's session against the daily
// loss limit. Both cover the active account only. Read-only.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "analytics/analytics.h"
#include "analytics/range_plan.h"
#include "common/values.h"
#include "store/store.h"
#include "store/trading_day.h"

namespace kovra {
namespace {

void bind_account(SQLite::Statement& stmt, int index, const std::optional<std::string>& account_id) {
  if (account_id)
    stmt.bind(index, *account_id);
  else
    stmt.bind(index);  // NULL matches no trade
}

// A base-10 whole number with an optional sign and blanks around it. Bad
// input is not answered with an error body here: it throws, and the request
// ends with the framework's 500 page.
std::int64_t whole_parameter(const std::string& name, const std::string& text) {
  auto value = parse_whole(text);
  // parse_whole lets "+-5" through; two signs are not a whole number.
  if (!value || text.find("+-") != std::string::npos)
    throw std::invalid_argument("calendar: " + name + " is not a whole number");
  return *value;
}

// Grid dates are written YYYY-MM-DD with four digits, so a grid must lie
// within 0001-01-01 .. 9999-12-31 (its exclusive end included).
std::string grid_date(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd{day};
  int y = static_cast<int>(ymd.year());
  if (y < 1 || y > 9999) throw std::out_of_range("calendar: the month grid leaves the years 1 to 9999");
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// [start, end) of the six-week grid that begins on the Sunday on or before
// the 1st: June 2024 starts on Saturday the 1st, so 2024-05-26 .. 2024-07-07.
std::pair<std::string, std::string> month_grid(std::int64_t year, std::int64_t month) {
  if (month < 1 || month > 12) throw std::out_of_range("calendar: month outside 1 to 12");
  if (year < 1 || year > 9999) throw std::out_of_range("calendar: year outside 1 to 9999");
  using namespace std::chrono;
  sys_days first{std::chrono::year{static_cast<int>(year)} / static_cast<unsigned>(month) / 1};
  sys_days start = first - days{weekday{first}.c_encoding()};  // Sunday = 0
  return {grid_date(start), grid_date(start + days{42})};
}

// [Y-01-01, Y+1-01-01) in plain decimal; any whole year, so texts of years
// no stored date uses simply match nothing.
std::pair<std::string, std::string> whole_year(std::int64_t year) {
  std::string next = year < 0 ? std::to_string(year + 1) : std::to_string(static_cast<std::uint64_t>(year) + 1);
  return {std::to_string(year) + "-01-01", next + "-01-01"};
}

// Trading dates of the trades of accounts that set a start of their day;
// the others keep their dates.
class AccountDays {
 public:
  explicit AccountDays(SQLite::Database& db) : starts_(all_day_starts(db)) {}
  bool any_in(const std::optional<std::vector<std::string>>& accounts, const std::optional<std::string>& account) {
    if (starts_.empty()) return false;
    if (accounts) {
      for (const auto& id : *accounts)
        if (starts_.count(id)) return true;
      return false;
    }
    return account && starts_.count(*account);
  }
  std::string of(const std::string& account, std::string_view date, std::string_view time) {
    auto start = starts_.find(account);
    if (start == starts_.end()) return std::string(date);
    auto& dates = dates_[account];
    if (!dates) dates = std::make_unique<TradingDates>(start->second);
    return dates->of(date, time);
  }

 private:
  std::map<std::string, DayStart> starts_;
  std::map<std::string, std::unique_ptr<TradingDates>> dates_;
};

// The calendar's rows by trading date: the range is read a day wider on
// both sides (a trade's trading date is at most a day from its date) and
// each trade counted in the day it falls in. The row keys are the query's.
Json calendar_by_trading_date(SQLite::Database& db, const TradeRange& range, AccountDays& days) {
  TradeRange wide = range;
  wide.low = shift_date(range.low, -1);
  wide.high = shift_date(range.high, 1);
  SQLite::Statement stmt(db, "SELECT date, time, pnl, risk_amount, account_id FROM " + trades_source(db, wide) +
                                 range_where(wide) + " ORDER BY date");
  bind_range(stmt, wide);
  struct Day {
    double pnl = 0, risk = 0;
    std::int64_t trades = 0, wins = 0, losses = 0;
  };
  std::map<std::string, Day> by_date;
  while (stmt.executeStep()) {
    std::string date = days.of(stmt.getColumn(4).getString(), stmt.getColumn(0).getString(),
                               stmt.getColumn(1).isNull() ? "" : stmt.getColumn(1).getString());
    if (date < range.low || date >= range.high) continue;
    Day& d = by_date[date];
    double pnl = stmt.getColumn(2).getDouble();
    d.pnl += pnl;
    d.risk += stmt.getColumn(3).getDouble();
    ++d.trades;
    if (pnl > 0) ++d.wins;
    if (pnl < 0) ++d.losses;
  }
  Json rows = Json::array();
  for (const auto& [date, d] : by_date) {
    Json row = Json::object();
    row["date"] = date;
    row["daily_pnl"] = d.pnl;
    row["trade_count"] = d.trades;
    row["wins"] = d.wins;
    row["losses"] = d.losses;
    row["total_risk"] = d.risk;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

void calendar_data(const Ctx& ctx, const Input& in, Response& res) {
  SQLite::Database db = get_db(ctx.db_path);
  TradeFilter filter = requested_filter(db, in);
  std::optional<std::string> account_id;
  if (!filter.accounts) account_id = get_active_account_id(db);

  auto year_text = in.query("year");
  std::int64_t year = year_text ? whole_parameter("year", *year_text) : local_year();
  auto month_text = in.query("month");
  auto [start, end] =
      (month_text && !month_text->empty()) ? month_grid(year, whole_parameter("month", *month_text)) : whole_year(year);

  AccountDays days(db);
  const bool by_trading_date = days.any_in(filter.accounts, account_id);
  TradeRange range{filter.accounts.has_value(), account_id, "date >= ? AND date < ?", start, end,
                   std::move(filter),           true};
  if (by_trading_date) return send_json(res, calendar_by_trading_date(db, range, days));
  SQLite::Statement stmt(db,
                         "SELECT date, SUM(pnl) AS daily_pnl, COUNT(*) AS trade_count, "
                         "SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END) AS wins, "
                         "SUM(CASE WHEN pnl < 0 THEN 1 ELSE 0 END) AS losses, "
                         "SUM(risk_amount) AS total_risk FROM " +
                             trades_source(db, range) + range_where(range) + " GROUP BY date ORDER BY date");
  bind_range(stmt, range);
  send_json(res, rows_to_list(stmt));
}

void session_today(const Ctx& ctx, const Input&, Response& res) {
  SQLite::Database db = get_db(ctx.db_path);
  std::optional<std::string> account_id = get_active_account_id(db);

  SQLite::Statement account(db, "SELECT name, starting_balance, daily_loss_limit FROM accounts WHERE id = ?");
  bind_account(account, 1, account_id);
  if (!account.executeStep()) return send_error(res, 500, "No active account");
  std::string name = account.getColumn(0).getString();
  double starting_balance = account.getColumn(1).getDouble();
  double limit = account.getColumn(2).getDouble();

  SQLite::Statement today(db,
                          "SELECT COUNT(*), COALESCE(SUM(pnl), 0), "
                          "COALESCE(SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), 0) "
                          // One day of the date index, where the account index would read
                          // the whole account.
                          "FROM trades INDEXED BY idx_trades_date WHERE account_id = ? AND date = ?");
  bind_account(today, 1, account_id);
  today.bind(2, local_today());
  today.executeStep();
  double pnl = today.getColumn(1).getDouble();
  std::int64_t trade_count = today.getColumn(0).getInt64();
  std::int64_t wins = today.getColumn(2).getInt64();
  if (auto start = account_id ? load_day_start(db, *account_id) : std::nullopt) {
    // The session under way: the trades of the dates around it that fall in it.
    TradingDates dates(*start);
    const std::string session = dates.today();
    SQLite::Statement near(db,
                           "SELECT date, time, pnl FROM trades INDEXED BY idx_trades_date "
                           "WHERE account_id = ? AND date >= ? AND date <= ? ORDER BY date, time, rowid");
    near.bind(1, *account_id);
    near.bind(2, shift_date(session, -1));
    near.bind(3, shift_date(session, 1));
    pnl = 0;
    trade_count = wins = 0;
    while (near.executeStep()) {
      if (dates.of(near.getColumn(0).getString(), near.getColumn(1).isNull() ? "" : near.getColumn(1).getString()) !=
          session)
        continue;
      double p = near.getColumn(2).getDouble();
      pnl += p;
      ++trade_count;
      if (p > 0) ++wins;
    }
  }

  Json out = Json::object();
  out["account_id"] = *account_id;
  out["account_name"] = name;
  out["starting_balance"] = starting_balance;
  out["trade_count"] = trade_count;
  out["wins_today"] = wins;
  out["pnl_today"] = round_to(pnl, 2);
  out["daily_loss_limit"] = limit;
  // Today's net result counts: winners offset losers, and a loss beyond the
  // limit shows as a negative buffer.
  out["buffer_remaining"] = limit > 0 ? Json(round_to(limit - std::max(0.0, -pnl), 2)) : Json(nullptr);
  send_json(res, out);
}

}  // namespace kovra
