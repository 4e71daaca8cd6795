// analytics_bench [TRADES [keep]]: time and peak memory of every report route over
// HTTP on a journal of 100,000 trades over ten years in two accounts, against
// the floor of the same SQL run alone on the same file.
//
// The floor of each statement is the fastest of its plain form and its
// plan-steered forms (`+account_id`, INDEXED BY idx_trades_date), so a route
// is compared with the best plan, not with whatever plan the plain text gets.
// The plan of every form is printed. Target: each route within 1.3x of its
// floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/values.h"

namespace fs = std::filesystem;
using namespace kovra;
using namespace kovra::bench;

namespace {

constexpr int RUNS = 9;

// The figure reported is the peak's growth above the resident size at the
// reset.
double peak_base = 0;
void reset_peak() {
  reset_peak_rss();
  peak_base = rss_mb();
}
double peak_mb() { return peak_rss_mb() - peak_base; }

// Median of RUNS timed calls, after one untimed call that warms the caches.
double median_ms(const std::function<void()>& work) {
  work();
  std::vector<double> times;
  for (int i = 0; i < RUNS; ++i) {
    auto t0 = Clock::now();
    work();
    times.push_back(ms_since(t0));
  }
  return median(times);
}

std::string day_text(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::chrono::sys_days today_days() {
  std::string t = local_today();
  using namespace std::chrono;
  return sys_days{year{std::stoi(t.substr(0, 4))} / std::stoi(t.substr(5, 2)) / std::stoi(t.substr(8, 2))};
}

// Two accounts, trades spread evenly over the ten years up to today, one in
// twelve without a time.
std::string build_journal(const Ctx& ctx, int trades) {
  auto db = get_db(ctx.db_path);
  WriteTransaction tx(db);
  std::string active = get_active_account_id(db).value();
  std::string second = new_uuid();
  db.exec("UPDATE accounts SET daily_loss_limit = 1000");
  SQLite::Statement acc(db,
                        "INSERT INTO accounts (id, name, starting_balance, sort_order) VALUES (?, 'Second', 25000, 1)");
  acc.bind(1, second);
  acc.exec();
  SQLite::Statement ins(db,
                        "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, "
                        "exit_price, risk_amount, pnl, contracts, outcome, notes, tags, account_id) VALUES "
                        "(?, ?, ?, 'NQ', ?, ?, 18000.25, 18010.5, ?, ?, 1, ?, 'bench', 'orb', ?)");
  std::mt19937_64 rng(7);
  const auto last = today_days();
  const int span = 3652;
  for (int i = 0; i < trades; ++i) {
    ins.bind(1, new_uuid());
    ins.bind(2, day_text(last - std::chrono::days{static_cast<int>(rng() % span)}));
    if (rng() % 12 == 0) {
      ins.bind(3, "");
    } else {
      char hm[8];
      std::snprintf(hm, sizeof hm, "%02d:%02d", static_cast<int>(9 + rng() % 7), static_cast<int>(rng() % 60));
      ins.bind(3, hm);
    }
    ins.bind(4, rng() % 2 ? "continuation" : "reversal");
    ins.bind(5, rng() % 2 ? "long" : "short");
    ins.bind(6, static_cast<double>(100 + rng() % 400));
    double pnl = static_cast<double>(static_cast<int>(rng() % 140001) - 60000) / 100.0;
    ins.bind(7, pnl);
    ins.bind(8, pnl > 0 ? "win" : (pnl < 0 ? "loss" : "breakeven"));
    ins.bind(9, i % 2 ? second : active);
    ins.exec();
    ins.reset();
  }
  tx.commit();
  return active;
}

// One statement of a route as the floor runs it: the plain text, with `?`
// parameters bound from `params` ("" binds the active account).
struct Query {
  std::string sql;
  std::vector<std::string> params;
};

// The plan-steered forms of a plain statement; those SQLite refuses (an
// INDEXED BY it cannot use) are dropped by the caller.
std::vector<std::string> forms_of(const std::string& sql) {
  std::vector<std::string> forms{sql};
  auto replaced = [&](const std::string& from, const std::string& to) {
    auto at = sql.find(from);
    if (at == std::string::npos) return;
    std::string s = sql;
    s.replace(at, from.size(), to);
    forms.push_back(s);
  };
  replaced("account_id = ?", "+account_id = ?");
  replaced("FROM trades", "FROM trades INDEXED BY idx_trades_date");
  return forms;
}

void run_query(SQLite::Database& db, const std::string& sql, const std::vector<std::string>& params,
               const std::string& account) {
  SQLite::Statement stmt(db, sql);
  for (size_t i = 0; i < params.size(); ++i)
    stmt.bind(static_cast<int>(i + 1), params[i].empty() ? account : params[i]);
  volatile double sink = 0;
  while (stmt.executeStep())
    for (int c = 0; c < stmt.getColumnCount(); ++c) sink = sink + static_cast<double>(stmt.getColumn(c).getType());
}

std::string plan_of(SQLite::Database& db, const std::string& sql, const std::vector<std::string>& params,
                    const std::string& account) {
  SQLite::Statement stmt(db, "EXPLAIN QUERY PLAN " + sql);
  for (size_t i = 0; i < params.size(); ++i)
    stmt.bind(static_cast<int>(i + 1), params[i].empty() ? account : params[i]);
  std::string plan;
  while (stmt.executeStep()) plan += (plan.empty() ? "" : "; ") + stmt.getColumn(3).getString();
  return plan;
}

// The fastest form of each statement of a route, each form's plan and time
// printed.
std::vector<std::string> best_forms(const fs::path& db_path, const std::vector<Query>& queries,
                                    const std::string& account) {
  std::vector<std::string> best_forms;
  auto db = get_db(db_path);
  for (const Query& q : queries) {
    double best = 1e18;
    std::string best_form;
    for (const std::string& form : forms_of(q.sql)) {
      try {
        double ms = median_ms([&] { run_query(db, form, q.params, account); });
        std::printf("    %8.2f ms  %s\n", ms, plan_of(db, form, q.params, account).c_str());
        if (ms < best) best = ms, best_form = form;
      } catch (const SQLite::Exception&) {
        // INDEXED BY that no plan can use: not a candidate.
      }
    }
    best_forms.push_back(best_form);
  }
  return best_forms;
}

struct Report {
  const char* name;
  std::string path;
  std::vector<Query> queries;
};

std::vector<Report> routes(const std::string& today) {
  const std::string month_start = today.substr(0, 8) + "01";
  const std::string year = today.substr(0, 4);
  const std::string next_year = std::to_string(std::stoi(year) + 1);
  const std::string in_range = " FROM trades WHERE account_id = ? AND date >= ? AND date <= ?";
  const std::vector<std::string> range = {"", "2000-01-01", "2099-12-31"};
  const std::string group_cols =
      "SELECT COUNT(*), SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), SUM(CASE WHEN pnl < 0 THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN pnl = 0 THEN 1 ELSE 0 END), ROUND(SUM(pnl), 2), ROUND(AVG(pnl), 2), ROUND(MAX(pnl), 2), "
      "ROUND(MIN(pnl), 2), ROUND(SUM(risk_amount), 2), ROUND(AVG(CASE WHEN pnl > 0 THEN pnl END), 2), "
      "ROUND(AVG(CASE WHEN pnl < 0 THEN pnl END), 2), COALESCE(SUM(CASE WHEN pnl > 0 THEN pnl END), 0), "
      "COALESCE(SUM(CASE WHEN pnl < 0 THEN -pnl END), 0), "
      "ROUND(AVG(CASE WHEN pnl > 0 AND risk_amount > 0 THEN pnl * 1.0 / risk_amount END), 2), "
      "ROUND(AVG(CASE WHEN pnl < 0 AND risk_amount > 0 THEN pnl * 1.0 / risk_amount END), 2)";
  auto stats_queries = [&](const std::vector<std::string>& r) {
    std::vector<Query> q = {
        {group_cols + ", ROUND(AVG(risk_amount), 2)" + in_range, r},
        {"SELECT pnl" + in_range + " ORDER BY date, time", r},
        {"SELECT strftime('%Y-W%W', date), MIN(date), ROUND(SUM(pnl), 2), COUNT(*)" + in_range +
             " GROUP BY 1 ORDER BY 1",
         r},
        {"SELECT strftime('%Y-%m', date), ROUND(SUM(pnl), 2), COUNT(*)" + in_range + " GROUP BY 1 ORDER BY 1", r},
    };
    for (const char* g :
         {"model_type = 'continuation'", "model_type = 'reversal'", "direction = 'long'", "direction = 'short'"})
      q.push_back({group_cols + in_range + " AND " + g, r});
    return q;
  };
  const std::string curve_order = " ORDER BY date, COALESCE(NULLIF(time, ''), '99:99'), created_at";
  const std::string calendar_sql =
      "SELECT date, SUM(pnl), COUNT(*), SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN pnl < 0 THEN 1 ELSE 0 END), SUM(risk_amount) FROM trades "
      "WHERE account_id = ? AND date >= ? AND date < ? GROUP BY date ORDER BY date";
  const std::string month_end = day_text(today_days() + std::chrono::days{40});
  return {
      {"stats (all dates)", "/api/stats", stats_queries(range)},
      {"stats (one month)", "/api/stats?from=" + month_start + "&to=" + today, stats_queries({"", month_start, today})},
      {"account",
       "/api/account",
       {{"SELECT name, starting_balance FROM accounts WHERE id = ?", {""}},
        {"SELECT date, SUM(pnl) FROM trades WHERE account_id = ? GROUP BY date ORDER BY date", {""}},
        {"SELECT pnl FROM trades WHERE account_id = ?" + curve_order, {""}}}},
      {"model-equity",
       "/api/model-equity",
       {{"SELECT date, time, pnl" + in_range + " AND model_type = 'continuation'" + curve_order, range},
        {"SELECT date, time, pnl" + in_range + " AND model_type = 'reversal'" + curve_order, range}}},
      // The month query covers a 42-day grid; 40 days from today is close.
      {"calendar (month)",
       "/api/calendar?year=" + year + "&month=" + std::to_string(std::stoi(today.substr(5, 2))),
       {{calendar_sql, {"", month_start, month_end}}}},
      {"calendar (year)", "/api/calendar?year=" + year, {{calendar_sql, {"", year + "-01-01", next_year + "-01-01"}}}},
      {"session-today",
       "/api/session-today",
       {{"SELECT name, starting_balance, daily_loss_limit FROM accounts WHERE id = ?", {""}},
        {"SELECT COUNT(*), COALESCE(SUM(pnl), 0), COALESCE(SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), 0) "
         "FROM trades WHERE account_id = ? AND date = ?",
         {"", today}}}},
      {"kovra-score",
       "/api/kovra-score",
       {{"SELECT COUNT(*), SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), "
         "COALESCE(SUM(CASE WHEN pnl > 0 THEN pnl END), 0), COALESCE(SUM(CASE WHEN pnl < 0 THEN -pnl END), 0), "
         "ROUND(AVG(CASE WHEN pnl > 0 THEN pnl END), 2), ROUND(AVG(CASE WHEN pnl < 0 THEN ABS(pnl) END), 2), "
         "ROUND(SUM(pnl), 2), AVG(pnl * pnl), ROUND(MAX(pnl), 2), ROUND(MIN(pnl), 2) "
         "FROM trades WHERE account_id = ?",
         {""}}}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const int trades = argc > 1 ? std::atoi(argv[1]) : 100000;
  const fs::path program = make_temp_dir("kovra-analytics-bench");
  Ctx ctx = open_program(program);

  auto t0 = Clock::now();
  const std::string account = build_journal(ctx, trades);
  std::printf("journal: %d trades over ten years in two accounts, built in %.0f ms\n", trades, ms_since(t0));

  // A running journal has had its WAL checkpointed long since.
  get_db(ctx.db_path).exec("PRAGMA wal_checkpoint(TRUNCATE)");

  InProcessServer server(ctx);
  httplib::Client client("127.0.0.1", server.port());

  // What every request costs before its queries: the HTTP round trip (a
  // path with no route) and opening the connection with the active account.
  double round_trip = median_ms([&] { client.Get("/api/no-such-report"); });
  double open_db = median_ms([&] {
    auto db = get_db(ctx.db_path);
    get_active_account_id(db);
  });

  std::vector<std::string> lines;
  for (const Report& r : routes(local_today())) {
    std::printf("  %s  %s\n", r.name, r.path.c_str());
    // The floor runs the best forms together on a fresh connection, as every
    // request opens its own. Floor and route runs alternate, so that load
    // from elsewhere on the machine falls on both alike.
    const std::vector<std::string> forms = best_forms(ctx.db_path, r.queries, account);
    auto floor_run = [&] {
      auto db = get_db(ctx.db_path);
      for (size_t i = 0; i < forms.size(); ++i) run_query(db, forms[i], r.queries[i].params, account);
    };
    size_t bytes = 0;
    auto http_run = [&] {
      auto res = client.Get(r.path);
      if (!res || res->status != 200) throw std::runtime_error(std::string("request failed: ") + r.name);
      bytes = res->body.size();
    };
    reset_peak();
    floor_run();
    double floor_peak = peak_mb();
    reset_peak();
    http_run();
    double http_peak = peak_mb();
    std::vector<double> floor_times, http_times;
    for (int i = 0; i < RUNS; ++i) {
      auto t0 = Clock::now();
      floor_run();
      floor_times.push_back(ms_since(t0));
      t0 = Clock::now();
      http_run();
      http_times.push_back(ms_since(t0));
    }
    double floor = median(floor_times), http = median(http_times);
    char line[200];
    std::snprintf(line, sizeof line, "%-20s %10.2f %10.2f %6.2fx %12.1f %12.1f  (%zu bytes)", r.name, floor, http,
                  http / floor, floor_peak, http_peak, bytes);
    lines.push_back(line);
  }
  std::printf("\n%-20s %10s %10s %7s %12s %12s\n", "route", "floor ms", "HTTP ms", "ratio", "floor +MB", "HTTP +MB");
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  std::printf("fixed cost per request: HTTP round trip %.2f ms, connection and active account %.2f ms\n", round_trip,
              open_db);
  std::printf("target: HTTP within 1.3x of the floor (best plan of each statement, medians of %d runs)\n", RUNS);

  server.stop();
  std::error_code ec;
  if (argc > 2 && std::string(argv[2]) == "keep")
    std::printf("journal kept in %s\n", program.c_str());
  else
    fs::remove_all(program, ec);
  return 0;
}
