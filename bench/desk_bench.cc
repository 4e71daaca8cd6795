// desk_bench [TRADES]: GET /api/desk over HTTP on an account of 20,000
// trades over five years (beside a second account as large), with rules that
// use every part of the desk, against the floor of the same SQL run alone
// on the same file: the account row, the rules row and the account's trades
// in closing order, every value read.
//
// The trades statement's floor is the fastest of its plain form and its
// plan-steered forms (`+account_id`, INDEXED BY idx_trades_date), each plan
// printed, so the route is compared with the best plan. Targets: within 1.3x
// of the floor, and under 50 ms.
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

constexpr int RUNS = 21;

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

// Two accounts of `trades` trades each over the five years up to today, a
// few trades a day, one in twelve without a time; rules on the first.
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
  SQLite::Statement rules(db,
                          "INSERT INTO account_rules (account_id, kind, profit_target, max_drawdown, drawdown_mode, "
                          "drawdown_lock, consistency_pct, min_trading_days, min_day_result) "
                          "VALUES (?, 'evaluation', 3000, 2500, 'end_of_day', 50100, 40, 10, 50)");
  rules.bind(1, active);
  rules.exec();
  SQLite::Statement ins(db,
                        "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, "
                        "exit_price, risk_amount, pnl, contracts, outcome, notes, tags, account_id) VALUES "
                        "(?, ?, ?, 'NQ', 'reversal', 'long', 18000.25, 18010.5, 200, ?, 1, '', 'bench', 'orb', ?)");
  std::mt19937_64 rng(11);
  const auto last = today_days();
  const int span = 1826;
  for (const std::string& account : {active, second}) {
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
      ins.bind(4, static_cast<double>(static_cast<int>(rng() % 120001) - 58000) / 100.0);
      ins.bind(5, account);
      ins.exec();
      ins.reset();
    }
  }
  tx.commit();
  return active;
}

const std::string TRADES_SQL = "SELECT date, pnl FROM trades WHERE account_id = ? ORDER BY date, time, rowid";

std::vector<std::string> forms_of(const std::string& sql) {
  std::vector<std::string> forms{sql};
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = sql;
    s.replace(s.find(from), from.size(), to);
    forms.push_back(s);
  };
  replaced("account_id = ?", "+account_id = ?");
  replaced("FROM trades", "FROM trades INDEXED BY idx_trades_date");
  return forms;
}

// Every row stepped and every value read, as the route reads them.
double read_trades(SQLite::Database& db, const std::string& sql, const std::string& account) {
  SQLite::Statement stmt(db, sql);
  stmt.bind(1, account);
  double sum = 0;
  std::size_t bytes = 0;
  while (stmt.executeStep()) {
    const SQLite::Column date = stmt.getColumn(0);
    const char* text = date.getText();
    bytes += static_cast<std::size_t>(date.getBytes()) + (text[0] != 0);
    sum += stmt.getColumn(1).getDouble();
  }
  return sum + static_cast<double>(bytes);
}

void read_small(SQLite::Database& db, const std::string& account) {
  SQLite::Statement a(db, "SELECT name, starting_balance, daily_loss_limit FROM accounts WHERE id = ?");
  a.bind(1, account);
  a.executeStep();
  SQLite::Statement r(db,
                      "SELECT kind, profit_target, max_drawdown, drawdown_mode, drawdown_lock, consistency_pct, "
                      "min_trading_days, min_day_result FROM account_rules WHERE account_id = ?");
  r.bind(1, account);
  r.executeStep();
}

std::string plan_of(SQLite::Database& db, const std::string& sql, const std::string& account) {
  SQLite::Statement stmt(db, "EXPLAIN QUERY PLAN " + sql);
  stmt.bind(1, account);
  std::string plan;
  while (stmt.executeStep()) plan += (plan.empty() ? "" : "; ") + stmt.getColumn(3).getString();
  return plan;
}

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

}  // namespace

int main(int argc, char** argv) {
  const int trades = argc > 1 ? std::atoi(argv[1]) : 20000;
  const fs::path program = make_temp_dir("kovra-desk-bench");
  Ctx ctx = open_program(program);
  auto t0 = Clock::now();
  const std::string account = build_journal(ctx, trades);
  std::printf("journal: %d trades over five years in each of two accounts, built in %.0f ms\n", trades, ms_since(t0));
  get_db(ctx.db_path).exec("PRAGMA wal_checkpoint(TRUNCATE)");

  std::string best;
  {
    auto db = get_db(ctx.db_path);
    double best_ms = 1e18;
    for (const std::string& form : forms_of(TRADES_SQL)) {
      try {
        double ms = median_ms([&] { read_trades(db, form, account); });
        std::printf("    %8.2f ms  %s\n", ms, plan_of(db, form, account).c_str());
        if (ms < best_ms) best_ms = ms, best = form;
      } catch (const SQLite::Exception&) {
        // An INDEXED BY that no plan can use.
      }
    }
  }

  InProcessServer server(ctx);
  httplib::Client client("127.0.0.1", server.port());
  // The floor opens its own connection as every request does.
  auto floor_run = [&] {
    auto db = get_db(ctx.db_path);
    SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
    read_small(db, account);
    read_trades(db, best, account);
  };
  std::size_t bytes = 0;
  auto http_run = [&] {
    auto res = client.Get("/api/desk");
    if (!res || res->status != 200) throw std::runtime_error("GET /api/desk failed");
    bytes = res->body.size();
  };
  floor_run();
  http_run();
  // Alternating, so load from elsewhere on the machine falls on both alike.
  std::vector<double> floor_times, http_times;
  for (int i = 0; i < RUNS; ++i) {
    auto t = Clock::now();
    floor_run();
    floor_times.push_back(ms_since(t));
    t = Clock::now();
    http_run();
    http_times.push_back(ms_since(t));
  }
  double floor = median(floor_times), http = median(http_times);
  double round_trip = median_ms([&] { client.Get("/api/no-such-route"); });
  std::printf("\n%-12s %10s %10s %7s\n", "route", "floor ms", "HTTP ms", "ratio");
  std::printf("%-12s %10.2f %10.2f %6.2fx  (%zu bytes)\n", "desk", floor, http, http / floor, bytes);
  std::printf("HTTP round trip alone %.2f ms\n", round_trip);
  std::printf("targets: HTTP within 1.3x of the floor, and under 50 ms (medians of %d runs)\n", RUNS);

  server.stop();
  std::error_code ec;
  fs::remove_all(program, ec);
  std::printf("%s\n", http / floor <= 1.3 && http < 50 ? "both targets met" : "a target was missed");
  return 0;
}
