// import_bench [TRADES [IMAGES_PER_TRADE [IMAGE_KB]]]: time and peak memory of
// importing an export document with many screenshots (default 2,000 trades,
// 4,000 real JPEG and PNG images of about 200 KB, about 1 GB), against the
// document's size and against the floor of decoding the images' Base64 and
// writing the files alone; then the same document imported again, when every
// entry is skipped (the cost of reading the document).
//
// Targets: peak memory under 100 MB whatever the document's size; the import
// within 2x of the floor.
#include <sys/resource.h>
#include <unistd.h>

#include <vips/vips8>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/base64.h"
#include "common/json_text.h"
#include "common/values.h"
#include "exchange/backup.h"
#include "exchange/exchange.h"
#include "images/images.h"

namespace fs = std::filesystem;
using namespace kovra;
using namespace kovra::bench;

namespace {

// Processor time of the whole process (every thread), for figures that mean
// something on a busy machine too.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double wall, cpu, start_mb, peak_mb;
  std::string answer;
};

// Noise does not compress, so the file size follows the pixel count.
std::string noise_image(const char* suffix, int side) {
  vips::VImage image = vips::VImage::gaussnoise(side, side, vips::VImage::option()->set("sigma", 60.0))
                           .bandjoin({vips::VImage::gaussnoise(side, side), vips::VImage::gaussnoise(side, side)})
                           .cast(VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(suffix, &buffer, &length);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// The side whose image comes closest to `bytes`.
std::string image_near(const char* suffix, std::size_t bytes) {
  int side = 64;
  std::string best = noise_image(suffix, side);
  while (best.size() < bytes) {
    side = static_cast<int>(side * std::sqrt(static_cast<double>(bytes) / static_cast<double>(best.size())) + 1);
    best = noise_image(suffix, side);
  }
  return best;
}

// Writes the document as the export writes it, one trade at a time.
std::uintmax_t write_document(const fs::path& path, int trades, int per_trade, const std::vector<std::string>& images,
                              const std::string& account) {
  std::vector<std::string> texts;
  for (const auto& bytes : images) texts.push_back(base64_encode(bytes));
  const char* mimes[] = {"image/jpeg", "image/png"};
  std::ofstream out(path, std::ios::binary);
  out << R"({"app": "Kovra Journal", "version": "1.0.0", "exported_at": ")" << local_now_iso()
      << R"(", "trade_count": )" << trades << R"(, "accounts": [{"id": ")" << account
      << R"(", "name": "Main Account", "starting_balance": 50000.0, "daily_loss_limit": 0.0, "sort_order": 0, )"
      << R"("created_at": "2026-01-01 00:00:00"}], "active_account_id": ")" << account << R"(", "trades": [)";
  for (int t = 0; t < trades; ++t) {
    char date[16];
    std::snprintf(date, sizeof date, "2024-%02d-%02d", t % 12 + 1, t % 28 + 1);
    out << (t ? ", " : "") << R"({"id": ")" << new_uuid() << R"(", "date": ")" << date
        << R"(", "time": "09:30", "instrument": "NQ", "model_type": "continuation", "direction": "long", )"
        << R"("entry_price": 18000.25, "exit_price": 18010.5, "risk_amount": 250.0, "pnl": )"
        << format_double((t % 7) * 125.5 - 300)
        << R"(, "contracts": 1, "outcome": "win", "notes": "Waited for the retest of the opening range.", )"
        << R"("tags": "orb,a+", "created_at": "2026-01-01 00:00:00", "updated_at": "2026-01-01 00:00:00", )"
        << R"("account_id": ")" << account << R"(", "images": [)";
    for (int i = 0; i < per_trade; ++i) {
      std::size_t k = static_cast<std::size_t>(t * per_trade + i) % texts.size();
      out << (i ? ", " : "") << R"({"id": ")" << new_uuid() << R"(", "filename": "chart.png", "sort_order": )" << i
          << R"(, "data": ")" << texts[k] << R"(", "mime_type": ")" << mimes[k % 2] << R"("})";
    }
    out << "]}";
  }
  out << "]}";
  out.close();
  return fs::file_size(path);
}

// Decoding every image's Base64 and writing it to a new file, on one thread:
// the least work any import of this document does.
double floor_pass(const fs::path& folder, int count, const std::vector<std::string>& images) {
  std::vector<std::string> texts;
  for (const auto& bytes : images) texts.push_back(base64_encode(bytes));
  fs::create_directories(folder);
  auto start = Clock::now();
  for (int n = 0; n < count; ++n) {
    auto bytes = base64_decode_strict(texts[static_cast<std::size_t>(n) % texts.size()]);
    std::ofstream(folder / (new_uuid() + ".img"), std::ios::binary)
        .write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  }
  double s = seconds_since(start);
  fs::remove_all(folder);
  return s;
}

// What the image library adds per image on one thread: the full decode that
// verifies it and the thumbnail of the written file.
double image_checks_ms(const fs::path& folder, const std::vector<std::string>& images, int count) {
  fs::create_directories(folder);
  auto start = Clock::now();
  for (int n = 0; n < count; ++n) {
    const std::string& bytes = images[static_cast<std::size_t>(n) % images.size()];
    if (!verify_image_bytes(bytes)) std::abort();
    fs::path file = folder / (new_uuid() + ".img");
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (make_thumbnail(file).empty()) std::abort();
  }
  double ms = seconds_since(start) * 1000 / count;
  fs::remove_all(folder);
  return ms;
}

Run run_import(const Ctx& ctx, const fs::path& document) {
  // The frame removes the upload after the handler; the bench keeps it.
  Input in("/api/import", {});
  in.has_upload = true;
  in.upload_filename = "backup.kovra";
  in.upload_path = document;
  Response res;
  Run run{};
  reset_peak_rss();
  run.start_mb = rss_mb();
  double cpu = cpu_seconds();
  auto start = Clock::now();
  import_data(ctx, in, res);
  run.wall = seconds_since(start);
  run.cpu = cpu_seconds() - cpu;
  run.peak_mb = peak_rss_mb();
  run.answer = std::to_string(res.status) + " " + res.body;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int trades = argc > 1 ? std::atoi(argv[1]) : 2000;
  int per_trade = argc > 2 ? std::atoi(argv[2]) : 2;
  std::size_t image_kb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;
  if (VIPS_INIT("import_bench") != 0) return 1;

  fs::path program = make_temp_dir("kovra-import-bench");
  Ctx ctx = open_program(program);
  std::string account = active_account(ctx);

  auto start = Clock::now();
  std::vector<std::string> images = {image_near(".jpg", image_kb * 1024), image_near(".png", image_kb * 1024)};
  const fs::path document = program / "document.kovra";
  std::uintmax_t doc_bytes = write_document(document, trades, per_trade, images, account);
  std::printf("document: %.1f MB, %d trades, %d images (JPEG %zu KB, PNG %zu KB), written in %.1f s\n",
              doc_bytes / 1e6, trades, trades * per_trade, images[0].size() / 1024, images[1].size() / 1024,
              seconds_since(start));

  const int count = trades * per_trade;
  floor_pass(program / "floor", count, images);  // warm the page cache alike
  double floor_s = std::min(floor_pass(program / "floor", count, images), floor_pass(program / "floor", count, images));

  double checks_ms = image_checks_ms(program / "checks", images, 200);
  Run first = run_import(ctx, document);
  Run again = run_import(ctx, document);
  double floor_cpu = cpu_seconds();
  floor_pass(program / "floor", count, images);
  floor_cpu = cpu_seconds() - floor_cpu;

  std::printf("floor (decode Base64 + write the files, one thread): %.2f s (%.2f s processor)\n", floor_s, floor_cpu);
  std::printf("image checks (verify + thumbnail, one thread): %.1f ms per image, %.2f s for all\n", checks_ms,
              checks_ms * count / 1000);
  std::printf("import: %.2f s = %.2fx floor (target <= 2x), %.0f MB/s, %.2f s processor on all threads\n", first.wall,
              first.wall / floor_s, doc_bytes / 1e6 / first.wall, first.cpu);
  std::printf("  peak RSS %.1f MB, %.1f MB above the %.1f MB before it (target < 100 MB)\n  %s", first.peak_mb,
              first.peak_mb - first.start_mb, first.start_mb, first.answer.c_str());
  std::printf("import again (all skipped, reading only): %.2f s, %.2f s processor, peak RSS %.1f MB (%.1f before)\n  %s",
              again.wall, again.cpu, again.peak_mb, again.start_mb, again.answer.c_str());
  std::error_code ec;
  fs::remove_all(program, ec);
  return 0;
}
