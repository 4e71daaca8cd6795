// POST /api/trades/bulk on 1,000 trades of a 20,000-trade journal: set the
// playbook and grade, add two tags and a mistake. Against the floor of the
// same end state written straight into the store, one statement per row in
// one transaction. Each run takes 1,000 trades not edited before, for the
// route and for the floor alike.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/values.h"

using namespace kovra;
using namespace kovra::bench;

namespace {

// Each run takes 2 * BATCH fresh ids, so RUNS * 2 * BATCH must stay within TRADES: here 10,000 of
// 20,000. Beyond that, the iterators in main would pass the end of ids.
constexpr int TRADES = 20000;
constexpr int BATCH = 1000;
constexpr int RUNS = 5;

std::vector<std::string> build_journal(const Ctx& ctx) {
  auto db = get_db(ctx.db_path);
  std::string account = *get_active_account_id(db);
  WriteTransaction tx(db);
  SQLite::Statement trade(db,
                          "INSERT INTO trades (id, date, time, model_type, direction, pnl, tags, account_id) "
                          "VALUES (?, ?, '09:30', 'reversal', 'long', ?, 'orb', ?)");
  std::vector<std::string> ids;
  for (int i = 0; i < TRADES; ++i) {
    ids.push_back(new_uuid());
    char date[16];
    // Days stop at 28, so the date is valid in any month; the month moves on every 1,700 trades.
    // Trade 5000 gets month 1 + 2 and day 1 + 16: 2025-03-17.
    std::snprintf(date, sizeof date, "2025-%02d-%02d", 1 + i / 1700 % 12, 1 + i % 28);
    trade.bind(1, ids.back());
    trade.bind(2, date);
    // Seven results from -37.5 to 37.5 in steps of 12.5, zero included.
    trade.bind(3, (i % 7 - 3) * 12.5);
    trade.bind(4, account);
    trade.exec();
    trade.reset();
  }
  SQLite::Statement playbook(db,
                             "INSERT INTO playbooks (id, name) VALUES ('00000000-0000-4000-8000-0000000000b1', 'P')");
  playbook.exec();
  tx.commit();
  return ids;
}

// Must equal the id written out in build_journal's playbook insert; change both together.
constexpr const char* PLAYBOOK = "00000000-0000-4000-8000-0000000000b1";
constexpr const char* MISTAKE = "0c5d2a11-7e0b-4b6a-9a51-000000000001";

// Returns the milliseconds for preparing the statements, writing the rows and committing; opening
// the connection falls before the clock starts.
double floor_edit(const Ctx& ctx, const std::vector<std::string>& ids) {
  auto db = get_db(ctx.db_path);
  auto start = Clock::now();
  WriteTransaction tx(db);
  // The whole tag text is written without reading the old one, which matches an added pair only
  // because build_journal gives every trade the tag 'orb'.
  SQLite::Statement tags(db, "UPDATE trades SET tags = 'orb, A+, late', updated_at = datetime('now') WHERE id = ?");
  SQLite::Statement review(db,
                           "INSERT OR REPLACE INTO trade_reviews (trade_id, playbook_id, grade) VALUES (?, ?, 'B')");
  SQLite::Statement mistake(db, "INSERT OR IGNORE INTO trade_review_mistakes (trade_id, mistake_id) VALUES (?, ?)");
  for (const auto& id : ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    tags.reset();
    tags.bind(1, id);
    tags.exec();
    review.reset();
    review.bind(1, id);
    review.bind(2, PLAYBOOK);
    review.exec();
    mistake.reset();
    mistake.bind(1, id);
    mistake.bind(2, MISTAKE);
    mistake.exec();
  }
  tx.commit();
  return ms_since(start);
}

}  // namespace

int main() {
  auto dir = make_temp_dir("kovra-bulk-bench");
  Ctx ctx = open_program(dir);
  std::vector<std::string> ids = build_journal(ctx);
  InProcessServer server(ctx);
  httplib::Client client("127.0.0.1", server.port());
  client.set_default_headers({{"Origin", server.origin()}});
  client.set_read_timeout(120, 0);

  std::vector<double> route, floor;
  for (int run = 0; run < RUNS; ++run) {
    auto first = ids.begin() + run * 2 * BATCH;
    // Run 1 gives the route ids 2000 to 2999 and the floor 3000 to 3999, so neither meets rows the
    // other has edited.
    std::vector<std::string> mine(first, first + BATCH), theirs(first + BATCH, first + 2 * BATCH);
    Json body = {{"ids", mine},
                 {"set", {{"playbook_id", PLAYBOOK}, {"grade", "B"}}},
                 {"add_tags", {"A+", "late"}},
                 {"add_mistakes", {MISTAKE}}};
    // Serialised before the clock starts, so building the request text is not counted.
    std::string text = body.dump();
    auto start = Clock::now();
    auto res = client.Post("/api/trades/bulk", text, "application/json");
    route.push_back(ms_since(start));
    if (!res || res->status != 200) {
      std::fprintf(stderr, "bulk edit failed: %s\n", res ? res->body.c_str() : "no answer");
      return 1;
    }
    floor.push_back(floor_edit(ctx, theirs));
  }
  // The ratio is that of the two medians, not the median of per-run ratios.
  std::printf("POST /api/trades/bulk, %d of %d trades: %.1f ms (floor %.1f ms, ratio %.2f)\n", BATCH, TRADES,
              median(route), median(floor), median(route) / median(floor));
  server.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
