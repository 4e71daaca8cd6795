// import_bench [TRADES [IMAGES_PER_TRADE [IMAGE_KB]]]: time and peak memory of
// importing an export document with many screenshots (default 2,000 trades,
// 4,000 real JPEG and PNG images of about 200 KB, about 1 GB) through
// POST /api/import, against the document's size and against the floor of
// decoding the images' Base64 and writing the files alone; then the same
// document imported again, when every entry is skipped (the cost of reading
// the document).
//
// The server runs in a process of its own, forked before this one decodes a
// single image, so its peak resident memory is the program's alone; the
// document is streamed to it from its file (sendfile), as a browser uploads.
//
// Targets: peak memory of the whole server process under 100 MB whatever the
// document's size; the import within 3x of the floor.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vips/vips8>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/base64.h"
#include "common/json_text.h"
#include "common/values.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "images/images.h"

namespace fs = std::filesystem;
using namespace kovra;
using namespace kovra::bench;

namespace {

struct Run {
  double wall, cpu, start_mb, peak_mb;
  double peak_anon_mb;  // private memory (RssAnon): the kernel keeps no peak of it, so it is sampled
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

// What the image library adds per image on one thread: the one decode that
// verifies it and makes its thumbnail, and writing the file.
double image_checks_ms(const fs::path& folder, const std::vector<std::string>& images, int count) {
  fs::create_directories(folder);
  auto start = Clock::now();
  for (int n = 0; n < count; ++n) {
    const std::string& bytes = images[static_cast<std::size_t>(n) % images.size()];
    std::string failure;
    auto thumbnail = verified_thumbnail(bytes, failure);
    if (!thumbnail || thumbnail->empty()) std::abort();
    std::ofstream(folder / (new_uuid() + ".img"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  double ms = seconds_since(start) * 1000 / count;
  fs::remove_all(folder);
  return ms;
}

// The program's server in a child process on an ephemeral port, serving the
// program directory until killed. No backup thread runs in it, so the
// figures belong to the import alone.
std::pair<pid_t, int> start_server(const Ctx& ctx) {
  auto [fd, port] = pick_ephemeral_port();
  std::fflush(nullptr);
  pid_t server = fork();
  if (server == 0) {
    auto srv = create_server(ctx, route_table());
    srv->serve_on_socket(fd);
    std::_Exit(0);
  }
  ::close(fd);
  return {server, port};
}

// POST /api/import with the document as the file part, streamed from its
// file; the whole answer (status line to body) as text.
std::string post_document(int port, const fs::path& document) {
  const std::string head_part =
      "--kovra-bench\r\nContent-Disposition: form-data; name=\"file\"; filename=\"backup.kovra\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail_part = "\r\n--kovra-bench--\r\n";
  const std::uintmax_t size = fs::file_size(document);
  const std::string request = "POST /api/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: multipart/form-data; boundary=kovra-bench\r\nContent-Length: " +
                              std::to_string(head_part.size() + size + tail_part.size()) +
                              "\r\nConnection: close\r\n\r\n" + head_part;
  int sock = -1;
  for (int attempt = 0; attempt < 500 && sock < 0; ++attempt) {
    sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(sock);
      sock = -1;
      usleep(10000);
    }
  }
  if (sock < 0) throw std::runtime_error("cannot connect to the server");
  auto send_all = [&](const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::send(sock, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<std::size_t>(n);
    }
  };
  send_all(request);
  int file = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
  off_t offset = 0;
  while (static_cast<std::uintmax_t>(offset) < size)
    if (::sendfile(sock, file, &offset, size - static_cast<std::uintmax_t>(offset)) <= 0)
      throw std::runtime_error("sendfile failed");
  ::close(file);
  send_all(tail_part);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(sock);
  return answer;
}

Run run_import(pid_t server, int port, const fs::path& document) {
  Run run{};
  std::ofstream("/proc/" + std::to_string(server) + "/clear_refs") << "5";  // peak from here on
  run.start_mb = rss_mb(server);
  std::atomic<bool> done{false};
  double peak_anon = 0;
  std::thread sampler([&] {
    while (!done) {
      peak_anon = std::max(peak_anon, status_mb("RssAnon:", server));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto start = Clock::now();
  const std::string answer = post_document(port, document);
  run.wall = seconds_since(start);
  done = true;
  sampler.join();
  run.peak_anon_mb = peak_anon;
  run.peak_mb = status_mb("VmHWM:", server);
  run.cpu = 0;
  std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) run.cpu += std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  run.answer = answer.substr(0, answer.find("\r\n")) + "  " + answer.substr(answer.find("\r\n\r\n") + 4);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int trades = argc > 1 ? std::atoi(argv[1]) : 2000;
  int per_trade = argc > 2 ? std::atoi(argv[2]) : 2;
  std::size_t image_kb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;

  fs::path program = make_temp_dir("kovra-import-bench");
  Ctx ctx = open_program(program);
  std::string account = active_account(ctx);
  auto [server, port] = start_server(ctx);
  if (VIPS_INIT("import_bench") != 0) return 1;

  auto start = Clock::now();
  std::vector<std::string> images = {image_near(".jpg", image_kb * 1024), image_near(".png", image_kb * 1024)};
  const fs::path document = program / "document.kovra";
  std::uintmax_t doc_bytes = write_document(document, trades, per_trade, images, account);
  std::printf("document: %.1f MB, %d trades, %d images (JPEG %zu KB, PNG %zu KB), written in %.1f s\n", doc_bytes / 1e6,
              trades, trades * per_trade, images[0].size() / 1024, images[1].size() / 1024, seconds_since(start));

  const int count = trades * per_trade;
  floor_pass(program / "floor", count, images);  // warm the page cache alike
  double floor_s = std::min(floor_pass(program / "floor", count, images), floor_pass(program / "floor", count, images));
  double checks_ms = image_checks_ms(program / "checks", images, 200);

  Run first = run_import(server, port, document);
  double cpu_before_again = first.cpu;
  Run again = run_import(server, port, document);
  again.cpu -= cpu_before_again;
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);

  std::printf("floor (decode Base64 + write the files, one thread): %.2f s\n", floor_s);
  std::printf(
      "image work (one decode verifying and thumbnailing + the write, one thread): %.1f ms per image, "
      "%.2f s for all\n",
      checks_ms, checks_ms * count / 1000);
  std::printf(
      "import through POST /api/import: %.2f s = %.2fx floor (target <= 3x), %.0f MB/s, %.2f s processor "
      "in the server\n",
      first.wall, first.wall / floor_s, doc_bytes / 1e6 / first.wall, first.cpu);
  std::printf(
      "  server peak private memory (RssAnon, sampled) %.1f MB (target <= 100 MB); peak RSS %.1f MB, %.1f MB "
      "before it\n  %s\n",
      first.peak_anon_mb, first.peak_mb, first.start_mb, first.answer.c_str());
  std::printf("import again (all skipped, reading only): %.2f s, %.2f s processor, server peak RSS %.1f MB\n  %s\n",
              again.wall, again.cpu, again.peak_mb, again.answer.c_str());
  std::error_code ec;
  fs::remove_all(program, ec);
  return 0;
}
