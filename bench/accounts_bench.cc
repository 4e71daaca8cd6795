// Account routes on a 100,000-trade journal in two accounts: GET
// /api/accounts against the floor of its grouped SELECT run alone, and
// DELETE of the account that holds half the trades and 5,000 image files,
// against the floor of the same statements in one transaction plus the same
// file removals. Target: within 1.3x.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/values.h"
#include "exchange/backups/backups.h"

namespace fs = std::filesystem;
using namespace kovra;
using namespace kovra::bench;

namespace {

constexpr int TRADES = 100000;
constexpr int RUNS = 7;

// Two accounts; the second holds every other trade, one in ten of them with
// an image row.
std::string build_journal(const Ctx& ctx) {
  auto db = get_db(ctx.db_path);
  std::string first = *get_active_account_id(db);
  std::string second = new_uuid();
  WriteTransaction tx(db);
  SQLite::Statement acc(db, "INSERT INTO accounts (id, name, sort_order) VALUES (?, 'Second', 1)");
  acc.bind(1, second);
  acc.exec();
  SQLite::Statement trade(db,
                          "INSERT INTO trades (id, date, model_type, direction, pnl, account_id) "
                          "VALUES (?, ?, 'reversal', 'long', ?, ?)");
  SQLite::Statement image(db,
                          "INSERT INTO trade_images (id, trade_id, filename, filepath, thumbnail) "
                          "VALUES (?, ?, 'c.png', ?, ?)");
  const std::string thumb(10000, 'A');
  for (int i = 0; i < TRADES; ++i) {
    std::string id = new_uuid();
    char date[16];
    std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 20 + i / 20000, 1 + i / 1700 % 12, 1 + i % 28);
    bool in_second = i % 2;
    trade.bind(1, id);
    trade.bind(2, date);
    trade.bind(3, (i % 7 - 3) * 12.5);
    trade.bind(4, in_second ? second : first);
    trade.exec();
    trade.reset();
    if (in_second && i % 20 == 1) {
      std::string image_id = new_uuid();
      image.bind(1, image_id);
      image.bind(2, id);
      image.bind(3, (ctx.uploads_dir / (image_id + ".png")).string());
      image.bind(4, thumb);
      image.exec();
      image.reset();
    }
  }
  tx.commit();
  return second;
}

double floor_list(const Ctx& ctx) {
  auto db = get_db(ctx.db_path);
  auto start = Clock::now();
  SQLite::Statement q(db, R"(SELECT a.id, a.name, a.starting_balance, a.daily_loss_limit, a.sort_order,
       a.created_at, COUNT(t.id) AS trade_count, COALESCE(SUM(t.pnl), 0) AS total_pnl
FROM accounts a LEFT JOIN trades t ON t.account_id = a.id
GROUP BY a.id ORDER BY a.sort_order ASC, a.created_at ASC)");
  Json rows = rows_to_list(q);
  return ms_since(start);
}

std::vector<std::string> image_paths(const fs::path& db_path, const std::string& account) {
  auto db = get_db(db_path);
  SQLite::Statement q(db,
                      "SELECT i.filepath FROM trade_images i JOIN trades t ON t.id = i.trade_id "
                      "WHERE t.account_id = ?");
  q.bind(1, account);
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

// The same statements as the route, then the same file removals.
double floor_delete(const fs::path& db_path, const std::string& account) {
  auto db = get_db(db_path);
  auto start = Clock::now();
  WriteTransaction tx(db);
  if (auto active = get_active_account_id(db); active == account)
    throw std::logic_error("bench expects another active");
  std::vector<std::string> files = image_paths(db_path, account);
  SQLite::Statement del(db, "DELETE FROM trades WHERE account_id = ?");
  del.bind(1, account);
  del.exec();
  SQLite::Statement acc(db, "DELETE FROM accounts WHERE id = ?");
  acc.bind(1, account);
  acc.exec();
  tx.commit();
  for (const auto& f : files) fs::remove(f);
  return ms_since(start);
}

}  // namespace

int main() {
  fs::path dir = make_temp_dir("kovra-accounts-bench");
  Ctx ctx = open_program(dir);
  std::string second = build_journal(ctx);
  {
    auto db = get_db(ctx.db_path);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  InProcessServer server(ctx);
  httplib::Client client("127.0.0.1", server.port());
  client.set_default_headers({{"Origin", server.origin()}});
  client.set_read_timeout(120, 0);

  std::vector<double> route, floor;
  for (int i = 0; i < RUNS; ++i) {
    auto start = Clock::now();
    auto res = client.Get("/api/accounts");
    route.push_back(ms_since(start));
    if (!res || res->status != 200) return 1;
    floor.push_back(floor_list(ctx));
  }
  std::printf("GET /api/accounts, %d trades: %.1f ms (floor %.1f ms, ratio %.2f)\n", TRADES, median(route),
              median(floor), median(route) / median(floor));

  // Deleting: each run on a fresh copy of the file and fresh image files, for
  // the route and for the floor. No connection is open between requests, so
  // the file can be put back while the server waits.
  fs::path pristine = dir / "pristine.db";
  fs::copy_file(ctx.db_path, pristine);
  auto restore = [&](const fs::path& to) {
    fs::copy_file(pristine, to, fs::copy_options::overwrite_existing);
    fs::remove(fs::path(to.string() + "-wal"));
    fs::remove(fs::path(to.string() + "-shm"));
    for (const auto& path : image_paths(to, second)) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fputs("png", f);
      std::fclose(f);
    }
  };
  std::vector<double> del_route, del_floor;
  for (int i = 0; i < 3; ++i) {
    fs::path floor_copy = dir / "floor.db";
    restore(floor_copy);
    del_floor.push_back(floor_delete(floor_copy, second));
    restore(ctx.db_path);
    auto start = Clock::now();
    auto res = client.Delete("/api/accounts/" + second);
    del_route.push_back(ms_since(start));
    if (!res || res->status != 200) return 1;
  }
  std::printf("DELETE /api/accounts/<id>, %d trades, %d image files: %.1f ms (floor %.1f ms, ratio %.2f)\n", TRADES / 2,
              TRADES / 20, median(del_route), median(del_floor), median(del_route) / median(del_floor));
  server.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::fflush(nullptr);
  std::_Exit(0);
}
