// export_bench [TRADES [IMAGES_PER_TRADE [IMAGE_KB]]]: time and peak memory of
// one export (HTTP download) and one backup of a journal with many screenshots,
// against the document's size and against the floor of reading the image
// files and writing their Base64 alone.
//
// The backup is timed after one change made through the route, as a user
// makes it; its floor is writing the document once (latest.kovra is a second
// name of the time-stamped file, not a second copy).
//
// Targets: peak memory under 64 MB whatever the journal size; each time within
// 1.5x of the floor.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/base64.h"
#include "common/values.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"

namespace fs = std::filesystem;
using namespace kovra;
using namespace kovra::bench;

namespace {

void build_journal(const Ctx& ctx, int trades, int per_trade, size_t image_bytes) {
  std::mt19937_64 rng(42);
  std::string bytes(image_bytes, '\0');
  auto db = get_db(ctx.db_path);
  WriteTransaction tx(db);
  auto account = get_active_account_id(db).value();
  SQLite::Statement trade(db,
                          "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, "
                          "exit_price, risk_amount, pnl, contracts, outcome, notes, tags, account_id) VALUES "
                          "(?, ?, '09:30', 'NQ', 'continuation', 'long', 18000.25, 18010.5, 250, ?, 1, 'win', "
                          "'Waited for the retest of the opening range.', 'orb,a+', ?)");
  SQLite::Statement image(db,
                          "INSERT INTO trade_images (id, trade_id, filename, filepath, thumbnail, sort_order) "
                          "VALUES (?, ?, 'chart.png', ?, '', ?)");
  for (int t = 0; t < trades; ++t) {
    std::string id = new_uuid();
    char date[16];
    std::snprintf(date, sizeof date, "2024-%02d-%02d", t % 12 + 1, t % 28 + 1);
    trade.bind(1, id);
    trade.bind(2, date);
    trade.bind(3, static_cast<double>(t % 7) * 125.5 - 300);
    trade.bind(4, account);
    trade.exec();
    trade.reset();
    for (int i = 0; i < per_trade; ++i) {
      for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
        std::uint64_t r = rng();
        std::memcpy(&bytes[k], &r, 8);
      }
      std::string image_id = new_uuid();
      fs::path file = ctx.uploads_dir / (image_id + ".png");
      std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      image.bind(1, image_id);
      image.bind(2, id);
      image.bind(3, file.string());
      image.bind(4, i);
      image.exec();
      image.reset();
    }
  }
  tx.commit();
}

// Reading every image file and writing its Base64 once: the least work any
// export of this journal does.
std::uintmax_t floor_pass(const Ctx& ctx, const fs::path& out_path) {
  std::ofstream out(out_path, std::ios::binary);
  std::string data, text;
  std::uintmax_t written = 0;
  for (const auto& entry : fs::directory_iterator(ctx.uploads_dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
    text.clear();
    base64_encode_append(text, data);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    written += text.size();
  }
  out.flush();
  out.close();
  fs::remove(out_path);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  int trades = argc > 1 ? std::atoi(argv[1]) : 2000;
  int per_trade = argc > 2 ? std::atoi(argv[2]) : 2;
  size_t image_kb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;

  fs::path program = make_temp_dir("kovra-export-bench");
  Ctx ctx = open_program(program);

  auto start = Clock::now();
  build_journal(ctx, trades, per_trade, image_kb * 1024);
  std::printf("journal: %d trades, %d images of %zu KB, built in %.1f s\n", trades, trades * per_trade, image_kb,
              seconds_since(start));

  // Warm the page cache for every pass alike, then take the best of two.
  floor_pass(ctx, ctx.data_dir / "floor.tmp");
  double floor_s = 1e9;
  std::uintmax_t floor_bytes = 0;
  for (int i = 0; i < 2; ++i) {
    start = Clock::now();
    floor_bytes = floor_pass(ctx, ctx.data_dir / "floor.tmp");
    floor_s = std::min(floor_s, seconds_since(start));
  }

  InProcessServer server(ctx);
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(600, 0);
  // Peak resident memory is reset before each measurement and read after it.
  reset_peak_rss();
  start = Clock::now();
  std::uintmax_t received = 0;
  auto res = client.Get("/api/export", [&](const char*, size_t n) {
    received += n;
    return true;
  });
  double export_s = seconds_since(start);
  double export_mb = peak_rss_mb();
  if (!res || res->status != 200) {
    std::fprintf(stderr, "export failed\n");
    return 1;
  }

  // A backup after each of three changes: one account made through the
  // route, then the backup the change calls for.
  std::vector<double> backups;
  double backup_mb = 0;
  for (int i = 0; i < 3; ++i) {
    auto made = client.Post("/api/accounts", "{\"name\": \"change " + std::to_string(i) + "\"}", "application/json");
    if (!made || made->status != 201) {
      std::fprintf(stderr, "change failed\n");
      return 1;
    }
    reset_peak_rss();
    start = Clock::now();
    write_one_backup(ctx);
    backups.push_back(seconds_since(start));
    backup_mb = std::max(backup_mb, peak_rss_mb());
  }
  server.stop();
  double backup_s = median(backups);
  std::uintmax_t on_disk = 0;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const auto& entry : fs::directory_iterator(ctx.backups_dir)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second)
      on_disk += static_cast<std::uintmax_t>(st.st_size);
  }

  double doc_mb = static_cast<double>(received) / 1e6;
  std::printf("document: %.1f MB (Base64 of the images alone: %.1f MB)\n", doc_mb, floor_bytes / 1e6);
  std::printf("floor (read images + write Base64 once): %.2f s\n", floor_s);
  std::printf("export (HTTP download): %.2f s = %.2fx floor, peak RSS %.1f MB (target < 64 MB, <= 1.5x)\n", export_s,
              export_s / floor_s, export_mb);
  std::printf(
      "backup after one change (median of 3): %.2f s = %.2fx floor (writing the document once), peak RSS "
      "%.1f MB\n",
      backup_s, backup_s / floor_s, backup_mb);
  std::printf(
      "backups folder: %zu names, %.1f MB on disk = %.2f documents (latest.kovra shares its file)\n",
      static_cast<std::size_t>(std::distance(fs::directory_iterator(ctx.backups_dir), fs::directory_iterator())),
      on_disk / 1e6, static_cast<double>(on_disk) / static_cast<double>(received));
  std::error_code ec;
  fs::remove_all(program, ec);
  return 0;
}
