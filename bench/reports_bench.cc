// reports_bench [TRADES [keep]]: every grouping of GET /api/reports over HTTP on a
// journal of 100,000 trades over ten years in two accounts (instruments,
// one to three tags, one to five contracts, one trade in ten without risk,
// one in twelve without a time), against the floor of the same statement run
// alone on the same file in the same run.
//
// The floor opens a fresh connection (as every request does) and runs the
// report's statement in the fastest of its plan forms: plain, on the account
// index, on the date index, or as a plain scan. Floor and route runs
// alternate, so load from elsewhere on the machine falls on both alike.
// Targets: each grouping within 1.3x of its floor and under 150 ms.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/values.h"
#include "store/trade_groups.h"

using namespace kovra;
using namespace kovra::bench;

namespace {

constexpr int RUNS = 11;

void build_journal(const Ctx& ctx, int trades) {
  auto db = get_db(ctx.db_path);
  WriteTransaction tx(db);
  std::string active = get_active_account_id(db).value();
  std::string second = new_uuid();
  SQLite::Statement acc(db,
                        "INSERT INTO accounts (id, name, starting_balance, sort_order) VALUES (?, 'Second', 25000, 1)");
  acc.bind(1, second);
  acc.exec();
  SQLite::Statement ins(db,
                        "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, "
                        "exit_price, risk_amount, pnl, contracts, outcome, notes, tags, account_id) VALUES "
                        "(?, ?, ?, ?, ?, ?, 18000.25, 18010.5, ?, ?, ?, '', 'bench', ?, ?)");
  const char* instruments[] = {"NQ", "MNQ", "ES", "MES", "CL", "GC", "ZN", "6E"};
  const char* tags[] = {"ORB", "news", "Scalp", "A+", "fade", "trend", "FOMC", "gap"};
  std::mt19937_64 rng(7);
  for (int i = 0; i < trades; ++i) {
    ins.bind(1, new_uuid());
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2016 + static_cast<int>(rng() % 10),
                  1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    ins.bind(2, date);
    char hm[8];
    std::snprintf(hm, sizeof hm, "%02d:%02d", static_cast<int>(rng() % 24), static_cast<int>(rng() % 60));
    ins.bind(3, rng() % 12 == 0 ? "" : hm);
    ins.bind(4, instruments[rng() % 8]);
    ins.bind(5, rng() % 2 ? "continuation" : "reversal");
    ins.bind(6, rng() % 2 ? "long" : "short");
    ins.bind(7, rng() % 10 == 0 ? 0.0 : static_cast<double>(100 + rng() % 400));
    ins.bind(8, static_cast<double>(static_cast<int>(rng() % 140001) - 60000) / 100.0);
    ins.bind(9, static_cast<int>(1 + rng() % 5));
    std::string t;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
      t += (k ? ", " : "") + std::string(tags[rng() % 8]);
    ins.bind(10, t);
    ins.bind(11, i % 2 ? second : active);
    ins.exec();
    ins.reset();
  }
  tx.commit();
}

// The report's statement for one grouping over a FROM source and scope: the
// key column, pnl and risk of every trade in range.
std::string report_sql(const TradeGroup& g, const std::string& source, bool all_accounts) {
  return "SELECT " + std::string(g.column) + ", pnl, risk_amount FROM " + source +
         (all_accounts ? " WHERE " : " WHERE account_id = ? AND ") + "date >= ? AND date <= ?";
}

double run_floor(const Ctx& ctx, const std::string& sql, const std::string& account, bool all_accounts) {
  auto t0 = Clock::now();
  auto db = get_db(ctx.db_path);
  SQLite::Statement stmt(db, sql);
  int i = 1;
  if (!all_accounts) stmt.bind(i++, account);
  stmt.bind(i++, "2000-01-01");
  stmt.bind(i++, "2099-12-31");
  volatile double sink = 0;
  while (stmt.executeStep())
    for (int c = 0; c < stmt.getColumnCount(); ++c) sink = sink + static_cast<double>(stmt.getColumn(c).getType());
  return ms_since(t0);
}

size_t parse_json_rows(const std::string& body) { return Json::parse(body)["rows"].size(); }

}  // namespace

int main(int argc, char** argv) {
  const int trades = argc > 1 ? std::atoi(argv[1]) : 100000;
  const auto program = make_temp_dir("kovra-reports-bench");
  Ctx ctx = open_program(program);
  auto t0 = Clock::now();
  build_journal(ctx, trades);
  std::printf("journal: %d trades in two accounts, built in %.0f ms\n", trades, ms_since(t0));
  get_db(ctx.db_path).exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::string account = active_account(ctx);

  InProcessServer server(ctx);
  httplib::Client client("127.0.0.1", server.port());

  std::printf("\n%-28s %10s %10s %7s %6s  %s\n", "grouping", "floor ms", "HTTP ms", "ratio", "rows", "floor plan");
  bool all_met = true;
  for (bool all_accounts : {false, true}) {
    for (std::string_view name : trade_group_names()) {
      const TradeGroup& g = *find_trade_group(name);
      // The fastest plan form of the statement is the floor.
      std::string best, best_source;
      double best_ms = 1e18;
      for (const char* source : {"trades", "trades INDEXED BY idx_trades_account", "trades INDEXED BY idx_trades_date",
                                 "trades NOT INDEXED"}) {
        if (all_accounts && std::string(source).find("account") != std::string::npos) continue;
        std::string sql = report_sql(g, source, all_accounts);
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) times.push_back(run_floor(ctx, sql, account, all_accounts));
        if (median(times) < best_ms) best_ms = median(times), best = sql, best_source = source;
      }
      const std::string path = "/api/reports?group=" + std::string(name) + (all_accounts ? "&all_accounts=1" : "");
      size_t rows = 0;
      auto http_run = [&] {
        auto t = Clock::now();
        auto res = client.Get(path);
        double ms = ms_since(t);
        if (!res || res->status != 200) throw std::runtime_error("request failed: " + path);
        rows = parse_json_rows(res->body);
        return ms;
      };
      http_run();
      std::vector<double> floor_times, http_times;
      for (int i = 0; i < RUNS; ++i) {
        floor_times.push_back(run_floor(ctx, best, account, all_accounts));
        http_times.push_back(http_run());
      }

      double floor = median(floor_times), http = median(http_times);
      bool met = http <= 1.3 * floor && http < 150.0;
      all_met = all_met && met;
      std::printf("%-28s %10.2f %10.2f %6.2fx %6zu  %s%s\n",
                  (std::string(name) + (all_accounts ? " (all accounts)" : " (one account)")).c_str(), floor, http,
                  http / floor, rows, best_source.c_str(), met ? "" : "  MISSED");
    }
  }
  std::printf("targets: HTTP within 1.3x of the floor and under 150 ms (medians of %d alternating runs): %s\n", RUNS,
              all_met ? "met" : "missed");
  server.stop();
  std::error_code ec;
  if (argc > 2 && std::string(argv[2]) == "keep")
    std::printf("journal kept in %s\n", program.c_str());
  else
    std::filesystem::remove_all(program, ec);
  return 0;
}
