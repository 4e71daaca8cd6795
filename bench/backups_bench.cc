// backups_bench [FILES [TRADES [IMAGE_KB]]]: the backups of the Data view
// over HTTP, on FILES backups (default 5) of a journal of TRADES trades
// (default 250) with two real JPEG screenshots of about IMAGE_KB (default
// 200) each, about 130 MB per file.
//
//   GET /api/backups, nothing remembered: against reading the same bytes
//     with read() (the floor of any listing that reads every byte), and the
//     server's memory, which must not grow with the files.
//   GET /api/backups again: the figures of unchanged files are remembered.
//   POST /api/backups/<name>/verify: against the simplest check, the whole
//     document parsed in memory and every image decoded one after another.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <vips/vips8>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/base64.h"
#include "common/json_text.h"
#include "images/images.h"

namespace fs = std::filesystem;
using namespace kovra;
using namespace kovra::bench;

namespace {

std::string noise_jpeg(int side) {
  vips::VImage image = vips::VImage::gaussnoise(side, side, vips::VImage::option()->set("sigma", 60.0))
                           .bandjoin({vips::VImage::gaussnoise(side, side), vips::VImage::gaussnoise(side, side)})
                           .cast(VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(".jpg", &buffer, &length);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// An export document in its own text form, written piece by piece.
void write_backup(const fs::path& file, int trades, const std::vector<std::string>& images_b64) {
  std::ofstream out(file, std::ios::binary);
  out << R"({"app": "Kovra Journal", "version": "1.0.0", "exported_at": "2026-12-18T10:00:00", "trade_count": )"
      << trades << R"(, "accounts": [{"id": "00000000-0000-4000-8000-000000000001", "name": "Main Account", )"
      << R"("starting_balance": 50000.0, "daily_loss_limit": 0.0, "sort_order": 0, "created_at": "2026-01-01 00:00:00"}], )"
      << R"("active_account_id": "00000000-0000-4000-8000-000000000001", "trades": [)";
  for (int t = 0; t < trades; ++t) {
    char id[40];
    std::snprintf(id, sizeof id, "10000000-0000-4000-8000-%012d", t);
    out << (t ? ", " : "") << R"({"id": ")" << id
        << R"(", "date": "2026-01-05", "time": "09:30", "instrument": "NQ", "model_type": "reversal", )"
        << R"("direction": "long", "entry_price": 21000.25, "exit_price": 21010.5, "risk_amount": 200.0, "pnl": 410.0, )"
        << R"("contracts": 2, "outcome": "win", "notes": "", "tags": "", "created_at": "2026-01-05 10:00:00", )"
        << R"("updated_at": "2026-01-05 10:00:00", "account_id": "00000000-0000-4000-8000-000000000001", "images": [)";
    for (std::size_t i = 0; i < images_b64.size(); ++i) {
      char image_id[64];
      std::snprintf(image_id, sizeof image_id, "20000000-0000-4000-8000-%08d%04d", t % 100000000,
                    static_cast<int>(i % 10000));
      out << (i ? ", " : "") << R"({"id": ")" << image_id << R"(", "filename": "shot.jpg", "sort_order": )" << i
          << R"(, "data": ")" << images_b64[i] << R"(", "mime_type": "image/jpeg"})";
    }
    out << "]}";
  }
  out << "]}";
}

std::uint64_t read_all(const std::vector<fs::path>& files) {
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::uint64_t>(n);
    ::close(fd);
  }
  return total;
}

// The simplest check: the whole document in memory, then each image.
int simple_check(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto doc = nlohmann::json::parse(text);
  int bad = 0;
  for (const auto& t : doc["trades"])
    for (const auto& im : t["images"]) {
      auto bytes = base64_decode_strict(im["data"].get<std::string>());
      if (!bytes || !verify_image_bytes(*bytes)) ++bad;
    }
  return bad;
}

void touch(const std::vector<fs::path>& files) {
  for (const auto& f : files) ::utimensat(AT_FDCWD, f.c_str(), nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int files_n = argc > 1 ? std::atoi(argv[1]) : 5;
  const int trades = argc > 2 ? std::atoi(argv[2]) : 250;
  const int image_kb = argc > 3 ? std::atoi(argv[3]) : 200;
  if (VIPS_INIT(argv[0])) return 1;
  fs::path dir = make_temp_dir("kovra-backups-bench");
  Ctx ctx = open_program(dir);

  // Noise JPEG of about IMAGE_KB: about 0.19 bytes per pixel at quality 75.
  int side = 64;
  std::string jpeg;
  while ((jpeg = noise_jpeg(side)).size() < static_cast<std::size_t>(image_kb) * 1024) side += 32;
  std::vector<std::string> images = {base64_encode(jpeg), base64_encode(noise_jpeg(side - 16))};
  std::vector<fs::path> files;
  for (int i = 0; i < files_n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "kovra_backup_20261218_1000%02d.kovra", i);
    files.push_back(ctx.backups_dir / name);
    write_backup(files.back(), trades, images);
  }
  std::uint64_t bytes = read_all(files);  // and into the page cache
  std::printf("%d backups, %.0f MB in all, %d trades with %zu images of %zu KB each\n", files_n, bytes / 1e6, trades,
              images.size(), jpeg.size() / 1024);

  InProcessServer server(ctx);
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(600, 0);
  client.set_default_headers({{"Origin", server.origin()}});

  std::vector<double> floor_ms, list_ms, again_ms, peak_growth;
  for (int rep = 0; rep < 5; ++rep) {
    auto start = Clock::now();
    read_all(files);
    floor_ms.push_back(ms_since(start));

    touch(files);  // new identities: nothing is remembered
    double before = rss_mb();
    reset_peak_rss();
    start = Clock::now();
    auto r = client.Get("/api/backups");
    list_ms.push_back(ms_since(start));
    peak_growth.push_back(peak_rss_mb() - before);
    if (!r || r->status != 200 || r->body.find("\"complete\":true") == std::string::npos) {
      std::fprintf(stderr, "listing failed\n");
      return 1;
    }
    start = Clock::now();
    client.Get("/api/backups");
    again_ms.push_back(ms_since(start));
  }
  double fl = median(floor_ms), li = median(list_ms);
  std::printf("list, nothing remembered: %8.1f ms   floor (read() of the same bytes): %8.1f ms   ratio %.2f\n", li, fl,
              li / fl);
  std::printf("list, files unchanged:    %8.2f ms\n", median(again_ms));
  std::printf("server memory growth while listing: %.1f MB (the files hold %.0f MB)\n", median(peak_growth),
              bytes / 1e6);

  std::vector<double> verify_ms, simple_ms, verify_mem, simple_mem;
  const std::string target = "/api/backups/" + files[0].filename().string() + "/verify";
  for (int rep = 0; rep < 3; ++rep) {
    double before = rss_mb();
    reset_peak_rss();
    auto start = Clock::now();
    auto r = client.Post(target);
    verify_ms.push_back(ms_since(start));
    verify_mem.push_back(peak_rss_mb() - before);
    if (!r || r->status != 200 || r->body.find("\"ok\":true") == std::string::npos) {
      std::fprintf(stderr, "verify failed: %s\n", r ? r->body.c_str() : "no answer");
      return 1;
    }
    before = rss_mb();
    reset_peak_rss();
    start = Clock::now();
    if (simple_check(files[0]) != 0) return 1;
    simple_ms.push_back(ms_since(start));
    simple_mem.push_back(peak_rss_mb() - before);
  }
  double ve = median(verify_ms), si = median(simple_ms);
  std::printf(
      "verify one backup:        %8.1f ms   floor (whole document in memory, images one by one): %8.1f ms   "
      "ratio %.2f\n",
      ve, si, ve / si);
  std::printf("memory growth: verify %.1f MB, floor %.1f MB\n", median(verify_mem), median(simple_mem));
  server.stop();
  fs::remove_all(dir);
  return 0;
}
