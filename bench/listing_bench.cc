// The trade listing of a 10,000-trade journal with two ~10 KB thumbnails per
// trade: time to the last byte and the server's peak resident memory for
// GET /api/trades (no limit) and ?limit=50, against the floor of the same
// SELECTs run alone on the same database file. Target: within 1.3x.
// Then limited listings (?limit=1, 10, 250) of a 100,000-trade journal in two
// accounts, against the same SELECT on the date index alone and beside the
// plan SQLite picks for the query without guidance.
//
// The server runs in a child process so that its peak memory is its own;
// the client counts the bytes and keeps none of them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/base64.h"
#include "common/values.h"
#include "shell/routes.h"

namespace fs = std::filesystem;
using namespace kovra;
using namespace kovra::bench;

namespace {

constexpr int TRADES = 10000;
constexpr int IMAGES_PER_TRADE = 2;
constexpr size_t THUMBNAIL_BYTES = 7500;  // 10,000 characters of Base64
constexpr int RUNS = 7;

// `trades` trades spread over the accounts in turn, each with its images.
void build_journal(const Ctx& ctx, const std::vector<std::string>& accounts, int trades = TRADES,
                   int images_per_trade = IMAGES_PER_TRADE, size_t thumbnail_bytes = THUMBNAIL_BYTES) {
  std::mt19937_64 rng(42);
  auto db = get_db(ctx.db_path);
  WriteTransaction tx(db);
  SQLite::Statement trade(db, R"(INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price,
exit_price, risk_amount, pnl, contracts, outcome, notes, tags, account_id)
VALUES (?, ?, ?, 'NQ', ?, 'long', 18000.25, 18010.5, 100, ?, 2, 'win', 'a note about the trade', 'scalp, news', ?))");
  SQLite::Statement image(db,
                          "INSERT INTO trade_images (id, trade_id, filename, filepath, thumbnail, sort_order) "
                          "VALUES (?, ?, 'chart.png', ?, ?, ?)");
  std::string bytes(thumbnail_bytes, '\0');
  for (int i = 0; i < trades; ++i) {
    std::string id = new_uuid();
    char date[16];
    std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 20 + i / 3000, 1 + i / 250 % 12, 1 + i % 28);
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", 8 + i % 8, i % 60);
    trade.bind(1, id);
    trade.bind(2, date);
    trade.bind(3, time);
    trade.bind(4, i % 2 ? "reversal" : "continuation");
    trade.bind(5, static_cast<double>(static_cast<int>(rng() % 1000)) - 400.0);
    trade.bind(6, accounts[static_cast<size_t>(i) % accounts.size()]);
    trade.exec();
    trade.reset();
    for (int k = 0; k < images_per_trade; ++k) {
      for (auto& b : bytes) b = static_cast<char>(rng());
      std::string image_id = new_uuid();
      image.bind(1, image_id);
      image.bind(2, id);
      image.bind(3, (ctx.uploads_dir / (image_id + ".png")).string());
      image.bind(4, base64_encode(bytes));
      image.bind(5, k);
      image.exec();
      image.reset();
    }
  }
  tx.commit();
}

// Reads every value of the current row (text forms, no copies); returns
// their total size.
size_t read_row(SQLite::Statement& q) {
  size_t bytes = 0;
  for (int c = 0; c < q.getColumnCount(); ++c) {
    auto column = q.getColumn(c);
    const char* text = column.getText();
    bytes += static_cast<size_t>(column.getBytes()) + (text[0] == '\x01');
  }
  return bytes;
}

// The listing's own statements, stepped and every value read, nothing else:
// the trades in listing order, then their images a chunk of 500 at a time.
double floor_ms(const Ctx& ctx, const std::string& account, int limit, size_t* text_bytes, bool plain_plan = false) {
  auto start = Clock::now();
  auto db = get_db(ctx.db_path);
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  std::string sql =
      "SELECT id, date, time, instrument, model_type, direction, entry_price, exit_price, risk_amount, pnl, "
      "contracts, outcome, notes, tags, created_at, updated_at, account_id FROM trades";
  sql += limit && !plain_plan ? " INDEXED BY idx_trades_date WHERE account_id = ?" : " WHERE account_id = ?";
  sql += " ORDER BY date DESC, time DESC";
  if (limit) sql += " LIMIT " + std::to_string(limit);
  SQLite::Statement q(db, sql);
  q.bind(1, account);
  std::vector<std::string> ids;
  size_t bytes = 0;
  while (q.executeStep()) {
    bytes += read_row(q);
    ids.push_back(q.getColumn(0).getString());
  }
  for (size_t begin = 0; begin < ids.size(); begin += 500) {
    size_t end = std::min(ids.size(), begin + 500);
    std::string isql = "SELECT id, trade_id, filename, thumbnail, sort_order FROM trade_images WHERE trade_id IN (";
    for (size_t i = begin; i < end; ++i) isql += i == begin ? "?" : ", ?";
    isql += ") ORDER BY trade_id, sort_order";
    SQLite::Statement iq(db, isql);
    for (size_t i = begin; i < end; ++i) iq.bind(static_cast<int>(i - begin + 1), ids[i]);
    while (iq.executeStep()) bytes += read_row(iq);
  }
  *text_bytes = bytes;
  return ms_since(start);
}

struct Timing {
  double best_ms = 1e300;
  double median_ms = 0;
  size_t bytes = 0;
  double peak_kb = 0;
  double first_peak_kb = 0;
};

Timing time_listing(int port, pid_t server, const std::string& path) {
  std::vector<double> runs;
  Timing t;
  for (int r = 0; r < RUNS; ++r) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    size_t bytes = 0;
    auto start = Clock::now();
    auto res = client.Get(path, [&](const char*, size_t n) {
      bytes += n;
      return true;
    });
    double ms = ms_since(start);
    if (!res || res->status != 200) {
      std::fprintf(stderr, "request failed\n");
      std::exit(1);
    }
    runs.push_back(ms);
    t.bytes = bytes;
    t.peak_kb = std::max(t.peak_kb, status_kb("VmHWM:", server));
    if (r == 0) t.first_peak_kb = t.peak_kb;
  }
  t.best_ms = *std::min_element(runs.begin(), runs.end());
  t.median_ms = median(runs);
  return t;
}

// An image row of `account`'s first trade with a file of `bytes` bytes.
std::string add_image_file(const Ctx& ctx, const std::string& account, size_t bytes) {
  std::string id = new_uuid();
  fs::path file = ctx.uploads_dir / (id + ".png");
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'A');
  auto db = get_db(ctx.db_path);
  SQLite::Statement trade(db, "SELECT id FROM trades WHERE account_id = ? LIMIT 1");
  trade.bind(1, account);
  trade.executeStep();
  SQLite::Statement ins(db,
                        "INSERT INTO trade_images (id, trade_id, filename, filepath, thumbnail, sort_order) "
                        "VALUES (?, ?, 'floor.png', ?, '', 99)");
  ins.bind(1, id);
  ins.bind(2, trade.getColumn(0).getString());
  ins.bind(3, file.string());
  ins.exec();
  return id;
}

void remove_image_file_row(const Ctx& ctx, const std::string& id) {
  auto db = get_db(ctx.db_path);
  SQLite::Statement del(db, "DELETE FROM trade_images WHERE id = ?");
  del.bind(1, id);
  del.exec();
  std::error_code ec;
  fs::remove(ctx.uploads_dir / (id + ".png"), ec);
}

// The program's server on an ephemeral port, in a child process.
std::pair<pid_t, int> start_server(const Ctx& ctx) {
  auto [fd, port] = pick_ephemeral_port();
  std::fflush(nullptr);
  pid_t server = fork();
  if (server == 0) {
    auto srv = create_server(ctx, route_table());
    srv->serve_on_socket(fd);
    std::_Exit(0);
  }
  close(fd);
  for (int i = 0; i < 500; ++i) {
    httplib::Client probe("127.0.0.1", port);
    if (auto r = probe.Get("/api/tags"); r && r->status == 200) break;
    usleep(10000);
  }
  return {server, port};
}

// The trade SELECT of a limited listing alone, every value read: `how` is
// the plan's hint ("INDEXED BY idx_trades_date" for the date index, "" for
// SQLite's own choice).
double limited_select_ms(const Ctx& ctx, const std::string& account, int limit, const std::string& how) {
  auto db = get_db(ctx.db_path);
  auto start = Clock::now();
  SQLite::Statement q(db,
                      "SELECT id, date, time, instrument, model_type, direction, entry_price, exit_price, risk_amount, "
                      "pnl, contracts, outcome, notes, tags, created_at, updated_at, account_id FROM trades " +
                          how + " WHERE account_id = ? ORDER BY date DESC, time DESC LIMIT " + std::to_string(limit));
  q.bind(1, account);
  size_t bytes = 0;
  while (q.executeStep()) bytes += read_row(q);
  double ms = ms_since(start);
  if (bytes == 0) std::abort();
  return ms;
}

void limited_listings() {
  fs::path dir = make_temp_dir("kovra-listing-bench-large");
  Ctx ctx = open_program(dir);
  std::string account = active_account(ctx);
  auto build_start = Clock::now();
  std::string other = new_uuid();
  {
    auto db = get_db(ctx.db_path);
    db.exec("INSERT INTO accounts (id, name, sort_order) VALUES ('" + other + "', 'Other', 1)");
  }
  build_journal(ctx, {account, other}, 100000, 1, 300);
  {
    // As start-up and every backup leave it: the WAL folded into the file.
    auto db = get_db(ctx.db_path);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::printf("journal: 100,000 trades in two accounts, one image each, built in %.0f ms\n", ms_since(build_start));
  auto [server, port] = start_server(ctx);
  constexpr int REPEATS = 31;
  for (int limit : {1, 10, 250}) {
    const std::string path = "/api/trades?limit=" + std::to_string(limit);
    std::vector<double> http, statements, date_index, unguided;
    for (int r = 0; r < REPEATS; ++r) {
      httplib::Client client("127.0.0.1", port);
      auto start = Clock::now();
      auto res = client.Get(path);
      http.push_back(ms_since(start));
      if (!res || res->status != 200) std::abort();
      size_t ignored = 0;
      statements.push_back(floor_ms(ctx, account, limit, &ignored));
      date_index.push_back(limited_select_ms(ctx, account, limit, "INDEXED BY idx_trades_date"));
      unguided.push_back(limited_select_ms(ctx, account, limit, ""));
    }
    std::printf(
        "GET %-22s median %6.2f ms   floor (the listing's statements alone) %5.2f ms = %5.2fx   "
        "trade SELECT on the date index %5.2f ms, on the plan SQLite picks unguided %6.2f ms\n",
        path.c_str(), median(http), median(statements), median(http) / median(statements), median(date_index),
        median(unguided));
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--limited") {
    limited_listings();
    return 0;
  }
  fs::path dir = make_temp_dir("kovra-listing-bench");
  Ctx ctx = open_program(dir);
  std::string account = active_account(ctx);
  auto build_start = Clock::now();
  build_journal(ctx, {account});
  std::printf("journal: %d trades, %d thumbnails of %zu characters, built in %.0f ms, file %.1f MB\n", TRADES,
              TRADES * IMAGES_PER_TRADE, (THUMBNAIL_BYTES + 2) / 3 * 4, ms_since(build_start),
              static_cast<double>(fs::file_size(ctx.db_path)) / 1e6);

  const std::pair<const char*, int> scenarios[] = {{"/api/trades", 0}, {"/api/trades?limit=50", 50}};
  for (const auto& [path, limit] : scenarios) {
    // A fresh server per measurement, so its peak memory is this one's.
    auto [server, port] = start_server(ctx);
    double idle_kb = status_kb("VmRSS:", server);
    if (getenv("KOVRA_BENCH_HOLD") && limit == std::atoi(getenv("KOVRA_BENCH_HOLD"))) {
      std::printf("server pid %d port %d\n", server, port);
      std::fflush(stdout);
      pause();
    }
    Timing http = time_listing(port, server, path);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);

    std::vector<double> floors;
    size_t text_bytes = 0;
    for (int r = 0; r < RUNS; ++r) floors.push_back(floor_ms(ctx, account, limit, &text_bytes));
    std::sort(floors.begin(), floors.end());

    // The transfer floor: a stored file of the answer's size, sent by the
    // full-image route of the same server.
    std::string file_id = add_image_file(ctx, account, http.bytes);
    auto [file_server, file_port] = start_server(ctx);
    Timing transfer = time_listing(file_port, file_server, "/api/images/" + file_id + "/full");
    kill(file_server, SIGKILL);
    waitpid(file_server, nullptr, 0);
    remove_image_file_row(ctx, file_id);

    double floor_best = floors.front() + transfer.best_ms;
    double floor_median = floors[floors.size() / 2] + transfer.median_ms;
    std::printf("GET %s: %zu bytes\n", path, http.bytes);
    std::printf("  time to last byte       best %8.1f ms  median %8.1f ms\n", http.best_ms, http.median_ms);
    std::printf("  SELECTs alone           best %8.1f ms  median %8.1f ms  (%zu bytes of values)\n", floors.front(),
                floors[floors.size() / 2], text_bytes);
    std::printf("  sending a file as large best %8.1f ms  median %8.1f ms\n", transfer.best_ms, transfer.median_ms);
    std::printf("  ratio to SELECTs alone  best %8.2fx    median %8.2fx\n", http.best_ms / floors.front(),
                http.median_ms / floors[floors.size() / 2]);
    std::printf("  ratio to SELECTs + send best %8.2fx    median %8.2fx\n", http.best_ms / floor_best,
                http.median_ms / floor_median);
    if (limit) {
      std::vector<double> plain;
      size_t ignored = 0;
      for (int r = 0; r < RUNS; ++r) plain.push_back(floor_ms(ctx, account, limit, &ignored, true));
      std::sort(plain.begin(), plain.end());
      std::printf("  the same SELECTs on the account index instead of the date index: best %.1f ms\n", plain.front());
    }
    std::printf(
        "  server peak RSS: %.1f MB after the first request, %.1f MB after %d (idle %.1f MB; sending the "
        "file: %.1f MB)\n",
        http.first_peak_kb / 1024.0, http.peak_kb / 1024.0, RUNS, idle_kb / 1024.0, transfer.peak_kb / 1024.0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  limited_listings();
  return 0;
}
