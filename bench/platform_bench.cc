// platform_bench [FILLS]: the platform-file reader alone on a Tradovate
// Fills file (default 20,000 fills), against the floor of reading the file
// and splitting its lines into fields; and a day's file of 100 fills.
//
// Target: the reader within 2x of the floor (the preview route adds its own
// work on top; its benchmark goes through HTTP), peak memory a few MB above
// what the answer holds.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace kovra;

namespace {

const platform::Instrument* builtin(std::string_view root) {
  for (const auto& i : platform::builtin_instruments())
    if (i.root == root) return &i;
  return nullptr;
}

// Round trips of 1 to 3 lots, in and out in one or two fills, on two
// contracts of one account, a fill every few seconds; one line in a hundred
// has a quoted cell.
void write_fills(const fs::path& path, int fills) {
  std::ofstream out(path, std::ios::binary);
  out << "_id,_orderId,_contractId,_timestamp,_tradeDate,_action,_qty,_price,_active,_accountId,Fill ID,Order ID,"
         "Timestamp,Date,Account,B/S,Quantity,Price,_priceFormat,_priceFormatType,_tickSize,Contract,Product,"
         "Product Description,commission\n";
  long long t = 0;
  int pos[2] = {0, 0};
  unsigned x = 12345;
  auto next = [&] { return x = x * 1664525 + 1013904223, x >> 16; };
  for (int i = 0; i < fills; ++i) {
    int c = static_cast<int>(next() % 2);
    int qty = 1 + static_cast<int>(next() % 3);
    int side = pos[c] == 0 ? (next() % 2 ? 1 : -1) : (pos[c] > 0 ? -1 : 1);
    if (pos[c] != 0) qty = std::min(qty, std::abs(pos[c]));
    pos[c] += side * qty;
    t += 1 + next() % 7;
    long long day = t / 23400, sec = 13 * 3600 + 30 * 60 + t % 23400;
    char ts[64], date[16];
    std::snprintf(date, sizeof date, "2026-%02lld-%02lld", 1 + day / 28 % 12, 1 + day % 28);
    std::snprintf(ts, sizeof ts, "%s %02lld:%02lld:%02lld.%03dZ", date, sec / 3600, sec / 60 % 60, sec % 60,
                  static_cast<int>(next() % 1000));
    int ticks = 84000 + static_cast<int>(next() % 400);
    char price[32];
    std::snprintf(price, sizeof price, "%d.%02d", ticks / 4, ticks % 4 * 25);
    const char* contract = c == 0 ? "MNQH7" : "MESH7";
    out << (1000000 + i) << "," << (2000000 + i) << ",4327110," << ts << "," << date << "," << (side > 0 ? 0 : 1) << ","
        << qty << "," << price << ",true,53696616," << (1000000 + i) << "," << (2000000 + i) << ",01/02/2026 14:41:43,"
        << "1/2/26,LFE0001," << (side > 0 ? " Buy" : " Sell") << "," << qty << "," << price << ",-2,0,0.25," << contract
        << "," << (c == 0 ? "MNQ" : "MES") << "," << (i % 100 == 0 ? "\"Micro E-mini, index\"" : "Micro E-mini index")
        << "," << (0.52 * qty) << "\n";
  }
}

// The floor: read the file and split each line on commas outside quotes.
std::size_t split_lines(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<char> buf(64 * 1024);
  std::string line;
  std::vector<std::string> fields;
  std::size_t count = 0;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
    for (std::size_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c != '\n') {
        line += c;
        continue;
      }
      fields.clear();
      std::string field;
      bool quoted = false;
      for (char d : line) {
        if (d == '"')
          quoted = !quoted;
        else if (d == ',' && !quoted)
          fields.push_back(field), field.clear();
        else
          field += d;
      }
      fields.push_back(field);
      count += fields.size();
      line.clear();
    }
  }
  std::fclose(f);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int fills = argc > 1 ? std::atoi(argv[1]) : 20000;
  fs::path dir = bench::make_temp_dir("kovra-platform-bench");
  fs::path big = dir / "fills.csv", day = dir / "day.csv";
  write_fills(big, fills);
  write_fills(day, 100);
  platform::InstrumentLookup instruments = builtin;
  platform::FeeLookup fees = [](std::string_view, std::string_view) -> std::optional<double> { return 0.52; };
  platform::ReadOptions options;

  std::vector<double> floor_ms, read_ms, day_ms;
  std::size_t trades = 0, fields = 0;
  double idle = bench::rss_mb(), peak = 0;
  for (int run = 0; run < 9; ++run) {
    auto start = bench::Clock::now();
    fields = split_lines(big);
    floor_ms.push_back(bench::ms_since(start));
    bench::reset_peak_rss();
    double before = bench::rss_mb();
    start = bench::Clock::now();
    auto result = platform::read_platform_file(big, options, instruments, fees);
    read_ms.push_back(bench::ms_since(start));
    peak = std::max(peak, bench::peak_rss_mb() - before);
    trades = result.trades.size();
  }
  // Apart from the large file: the first allocations after freeing its
  // hundred thousand trips pay for the allocator's consolidation once.
  for (int run = 0; run < 9; ++run) {
    auto start = bench::Clock::now();
    auto small = platform::read_platform_file(day, options, instruments, fees);
    day_ms.push_back(bench::ms_since(start));
  }
  double floor = bench::median(floor_ms), read = bench::median(read_ms);
  std::printf("file: %d fills, %.1f MB, %zu fields, %zu round trips\n", fills,
              static_cast<double>(fs::file_size(big)) / (1 << 20), fields, trades);
  std::printf("read+split lines (floor): %8.1f ms\n", floor);
  std::printf("platform reader:          %8.1f ms   ratio %.2fx (target <= 2x)\n", read, read / floor);
  std::printf(
      "peak memory while reading: %.1f MB above the process (idle %.1f MB); the answer's trips alone: %.1f MB\n", peak,
      idle, static_cast<double>(trades) * (sizeof(platform::RoundTrip) + 48) / (1 << 20));
  std::printf("a day's file (100 fills): %8.2f ms (target < 50 ms through the route)\n", bench::median(day_ms));
  fs::remove_all(dir);
  return 0;
}
