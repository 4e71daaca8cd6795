// filter_bench [TRADES]: every route that takes the trade filter, over HTTP
// on a journal of 100,000 trades in two accounts, without a filter and with
// one (instrument=NQ&weekday=2&tag_not=news), against the floor of one
// plain scan of the account's trades reading every column a view needs (and,
// with the filter, testing its conditions in the same scan), run on a fresh
// connection in the same run. Floor and route runs alternate.
//
// The views' target is 100 ms from the click to the painted view; the
// figures here are the server's part of it.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "store/trade_filter.h"

using namespace kovra;
using namespace kovra::bench;

namespace {

constexpr int RUNS = 7;
constexpr const char* FILTER = "instrument=NQ&weekday=2&tag_not=news";

// Trades made by the database itself: dates over ten years, times on most,
// eight instruments, a few tags, half of them in a second account.
void build_journal(const Ctx& ctx, int trades) {
  auto db = get_db(ctx.db_path);
  WriteTransaction tx(db);
  std::string active = get_active_account_id(db).value();
  db.exec(
      "INSERT INTO accounts (id, name, starting_balance, sort_order) VALUES "
      "('00000000-0000-4000-8000-000000000002', 'Second', 25000, 1)");
  SQLite::Statement ins(
      db,
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
      "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, exit_price, "
      "risk_amount, pnl, contracts, outcome, notes, tags, account_id) "
      "SELECT printf('%08x-0000-4000-8000-%012x', i, i), date('2016-01-01', '+' || (i * 37 % 3650) || ' days'), "
      "CASE WHEN i % 12 = 0 THEN '' ELSE printf('%02d:%02d', i * 5 % 24, i * 13 % 60) END, "
      "CASE i % 8 WHEN 0 THEN 'NQ' WHEN 1 THEN 'MNQ' WHEN 2 THEN 'ES' WHEN 3 THEN 'MES' WHEN 4 THEN 'CL' "
      "WHEN 5 THEN 'GC' WHEN 6 THEN 'ZN' ELSE '6E' END, "
      "CASE WHEN i % 3 = 0 THEN 'reversal' ELSE 'continuation' END, CASE WHEN i % 5 < 2 THEN 'short' ELSE 'long' END, "
      "18000.25, 18010.5, CASE WHEN i % 10 = 0 THEN 0 ELSE 100 + i % 400 END, ((i * 7919) % 140001 - 60000) / 100.0, "
      "1 + i % 5, CASE i % 4 WHEN 0 THEN 'win' WHEN 1 THEN 'loss' ELSE '' END, 'bench', "
      "CASE i % 6 WHEN 0 THEN 'ORB, news' WHEN 1 THEN 'Scalp' WHEN 2 THEN 'A+, fade' WHEN 3 THEN 'news' ELSE '' END, "
      "CASE WHEN i % 2 = 0 THEN ?1 ELSE '00000000-0000-4000-8000-000000000002' END FROM n");
  ins.bind(1, active);
  ins.bind(2, trades);
  ins.exec();
  tx.commit();
}

double run_floor(const Ctx& ctx, const std::string& account, const TradeFilter* filter) {
  auto t0 = Clock::now();
  auto db = get_db(ctx.db_path);
  SQLite::Statement stmt(db,
                         "SELECT date, time, instrument, model_type, direction, risk_amount, pnl, outcome, tags, "
                         "created_at FROM trades WHERE account_id = ?" +
                             (filter ? filter->conditions(false) : std::string()));
  stmt.bind(1, account);
  if (filter) filter->bind(stmt, 2, false);
  volatile double sink = 0;
  while (stmt.executeStep())
    for (int c = 0; c < stmt.getColumnCount(); ++c) sink = sink + static_cast<double>(stmt.getColumn(c).getType());
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int trades = argc > 1 ? std::atoi(argv[1]) : 100000;
  const auto program = make_temp_dir("kovra-filter-bench");
  Ctx ctx = open_program(program);
  auto t0 = Clock::now();
  build_journal(ctx, trades);
  std::printf("journal: %d trades in two accounts, built in %.0f ms\n", trades, ms_since(t0));
  get_db(ctx.db_path).exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::string account = active_account(ctx);
  TradeFilter filter;
  {
    auto db = get_db(ctx.db_path);
    filter = read_trade_filter(
        db,
        [](std::string_view name) -> std::optional<std::string> {
          if (name == "instrument") return "NQ";
          if (name == "weekday") return "2";
          if (name == "tag_not") return "news";
          return std::nullopt;
        },
        ModelRule::refuse_unusable);
  }

  InProcessServer server(ctx);
  httplib::Client client("127.0.0.1", server.port());
  const std::vector<std::string> routes = {
      "/api/trades?limit=200",           "/api/trades",      "/api/trades.csv",   "/api/stats",
      "/api/reports?group=tag",          "/api/account",     "/api/model-equity", "/api/r-curve",
      "/api/calendar?year=2020&month=6", "/api/kovra-score",
  };
  std::printf("\n%-36s %9s %9s %8s %7s %10s\n", "route", "floor ms", "HTTP ms", "ratio", "<100ms", "bytes");
  for (bool filtered : {false, true}) {
    for (const auto& route : routes) {
      const std::string path = filtered ? route + (route.find('?') == std::string::npos ? "?" : "&") + FILTER : route;
      size_t bytes = 0;
      auto http_run = [&] {
        auto t = Clock::now();
        auto res = client.Get(path);
        double ms = ms_since(t);
        if (!res || res->status != 200) throw std::runtime_error("request failed: " + path);
        bytes = res->body.size();
        return ms;
      };
      http_run();
      std::vector<double> floor_times, http_times;
      for (int i = 0; i < RUNS; ++i) {
        floor_times.push_back(run_floor(ctx, account, filtered ? &filter : nullptr));
        http_times.push_back(http_run());
      }
      double floor = median(floor_times), http = median(http_times);
      std::printf("%-36s %9.2f %9.2f %7.2fx %7s %10zu\n", (route + (filtered ? " +filter" : "")).c_str(), floor, http,
                  http / floor, http < 100.0 ? "yes" : "NO", bytes);
    }
  }
  server.stop();
  std::error_code ec;
  std::filesystem::remove_all(program, ec);
  return 0;
}
