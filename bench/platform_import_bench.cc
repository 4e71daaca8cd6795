// platform_import_bench [FILLS]: a Tradovate Fills file (default 20,000
// fills) through the preview and the import routes over HTTP, each against
// the floor of reading the file and splitting it into lines and fields in
// the same run; the peak memory of each request above the server's idle
// size; and a day's file (100 fills) through the preview.
//
// Targets: preview and import within 2x of the floor; peak memory under
// 50 MB above idle; the day's preview under 50 ms.
#include <netinet/tcp.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/values.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace kovra;
using namespace kovra::bench;

namespace {

constexpr const char* HEADER =
    "_id,_orderId,_contractId,_timestamp,_tradeDate,_action,_qty,_price,_active,_accountId,Fill ID,Order ID,"
    "Timestamp,Date,Account,B/S,Quantity,Price,_priceFormat,_priceFormatType,_tickSize,Contract,Product,"
    "Product Description,commission";

// Round trips of two to four fills (scale-ins and scale-outs) over three
// contracts, two seconds apart, every position flat at the end.
std::string fills_file(int fills) {
  struct Product {
    const char* contract;
    const char* root;
    const char* name;
    double base;
  };
  const Product products[] = {{"MNQM6", "MNQ", "Micro E-mini NASDAQ-100", 21000},
                              {"MESM6", "MES", "Micro E-mini S&P 500", 5400},
                              {"NQM6", "NQ", "E-mini NASDAQ-100", 21000}};
  std::string out = std::string(HEADER) + "\n";
  long long id = 536938980000;
  long long epoch = 1780493400;  // 2026-06-03 13:30 UTC
  int written = 0;
  for (int trip = 0; written < fills; ++trip) {
    const Product& p = products[trip % 3];
    bool long_side = trip % 2 == 0;
    int legs = 2 + trip % 3;  // 2, 3 or 4 fills
    if (written + legs > fills) legs = fills - written >= 2 ? 2 : 0;
    if (legs == 0) break;
    std::vector<std::pair<bool, int>> plan;  // (buy, qty)
    if (legs == 2) plan = {{long_side, 2}, {!long_side, 2}};
    if (legs == 3) plan = {{long_side, 2}, {!long_side, 1}, {!long_side, 1}};
    if (legs == 4) plan = {{long_side, 1}, {long_side, 1}, {!long_side, 1}, {!long_side, 1}};
    for (std::size_t i = 0; i < plan.size(); ++i) {
      auto [buy, qty] = plan[i];
      double price = p.base + ((trip * 7 + static_cast<int>(i) * 3) % 40) * 0.25;
      std::time_t t = epoch;
      std::tm tm{};
      gmtime_r(&t, &tm);
      char stamp[32], date[16], shown[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.000Z", &tm);
      std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
      std::strftime(shown, sizeof shown, "%m/%d/%Y %H:%M:%S", &tm);
      char line[512];
      std::snprintf(line, sizeof line,
                    "%lld,%lld,4327110,%s,%s,%d,%d,%.2f,true,53696616,%lld,%lld,%s,%s,LFE0001,%s,%d,%.2f,-2,0,0.25,"
                    "%s,%s,%s,%.2f\n",
                    id, id + 1, stamp, date, buy ? 0 : 1, qty, price, id, id + 1, shown, date, buy ? " Buy" : " Sell",
                    qty, price, p.contract, p.root, p.name, 0.52 * qty);
      out += line;
      id += 2;
      epoch += 2;
      ++written;
    }
  }
  return out;
}

// The floor: the file read from disk and split into lines and comma
// separated fields, the least any reader of it does.
double floor_ms(const fs::path& file, std::size_t* fields_out) {
  auto start = Clock::now();
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::vector<std::string_view> fields;
  std::size_t total = 0;
  while (std::getline(in, line)) {
    fields.clear();
    std::string_view rest(line);
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
      fields.push_back(rest.substr(0, comma));
    fields.push_back(rest);
    total += fields.size();
  }
  double ms = ms_since(start);
  *fields_out = total;
  return ms;
}

struct Sample {
  double ms = 0;
  double peak_above_idle_mb = 0;
  int status = 0;
  std::string head;  // the start of the answer
};

// One POST over a fresh connection, written with one send per buffer and
// read to the end of its answer: what a browser does, without an HTTP
// client's own buffering in the figure.
struct Answer {
  int status = -1;
  std::string body;
};

Answer raw_post(int port, const std::string& path, const std::string& body, const std::string& boundary) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Answer a;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
                     "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  for (const std::string* part : {static_cast<const std::string*>(&head), &body}) {
    std::size_t done = 0;
    while (done < part->size()) {
      ssize_t n = ::send(fd, part->data() + done, part->size() - done, 0);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  // Read to the end of the answer by its Content-Length, as a browser does,
  // not to the close of the connection.
  std::string reply;
  char buf[1 << 16];
  std::size_t head_end = std::string::npos, want = std::string::npos;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    reply.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = reply.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = ascii_lower(reply.substr(0, head_end));
      auto at = lower.find("content-length:");
      if (at != std::string::npos) want = head_end + 4 + std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    }
    if (want != std::string::npos && reply.size() >= want) break;
  }
  ::close(fd);
  if (reply.size() > 12) a.status = std::atoi(reply.c_str() + 9);
  if (head_end != std::string::npos) a.body = reply.substr(head_end + 4);
  return a;
}

std::string multipart(const std::string& boundary, const std::string& text, bool import) {
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fills.csv\"\r\n"
                     "Content-Type: text/csv\r\n\r\n" +
                     text + "\r\n";
  if (import)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model_type\"\r\n\r\ncontinuation\r\n";
  return body + "--" + boundary + "--\r\n";
}

// Timed and measured in separate requests: resetting the peak marks every
// page of the process, and the faults that follow would be timed too.
Sample post(int port, const std::string& path, const std::string& text, bool import, bool measure_memory) {
  const std::string boundary = "----kovra-bench-7d1f3a";
  std::string body = multipart(boundary, text, import);  // built before the clock starts
  Sample s;
  double idle = 0;
  if (measure_memory) {
    reset_peak_rss();
    idle = rss_mb();
  }
  auto start = Clock::now();
  Answer a = raw_post(port, path, body, boundary);
  s.ms = ms_since(start);
  if (measure_memory) s.peak_above_idle_mb = peak_rss_mb() - idle;
  s.status = a.status;
  s.head = a.body.substr(0, 120);
  return s;
}

// Between runs: the journal emptied and its WAL folded into the file, as
// the backup that follows every import does in the program (the bench runs
// no backup thread).
// The file read with the built-in instruments and no fees.
platform::ReadResult read_with_builtins(const fs::path& file) {
  std::map<std::string, platform::Instrument, std::less<>> table;
  for (const auto& i : platform::builtin_instruments()) table.emplace(i.root, i);
  auto instruments = [&](std::string_view root) -> const platform::Instrument* {
    auto it = table.find(root);
    return it == table.end() ? nullptr : &it->second;
  };
  auto fees = [](std::string_view, std::string_view) -> std::optional<double> { return std::nullopt; };
  return platform::read_platform_file(file, {}, instruments, fees);
}

// The reader alone on the file, without database or HTTP: what the routes
// add shows beside it.
double reader_ms(const fs::path& file, std::size_t* trades) {
  auto start = Clock::now();
  auto result = read_with_builtins(file);
  double ms = ms_since(start);
  *trades = result.trades.size();
  return ms;
}

// The rows the import writes, written straight through SQLite in one
// transaction (new identifiers, prepared statements, one commit): how much
// of the import is the store itself.
double store_rows_ms(const Ctx& ctx, const fs::path& file, const std::string& account) {
  auto result = read_with_builtins(file);
  auto db = get_db(ctx.db_path);
  auto start = Clock::now();
  {
    WriteTransaction tx(db);
    SQLite::Statement trade(db,
                            "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, "
                            "exit_price, risk_amount, pnl, contracts, outcome, notes, tags, account_id) VALUES "
                            "(?, ?, ?, ?, 'continuation', ?, ?, ?, 0, ?, ?, 'win', '', '', ?)");
    SQLite::Statement record(db,
                             "INSERT INTO imported_trades (trade_id, account_id, fingerprint, platform, contract, "
                             "exit_date, exit_time, gross_pnl, fees) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& t : result.trades) {
      std::string id = new_uuid();
      trade.reset();
      trade.bind(1, id);
      trade.bind(2, t.date);
      trade.bind(3, t.time);
      trade.bind(4, t.instrument);
      trade.bind(5, t.direction);
      trade.bind(6, t.entry_price);
      trade.bind(7, t.exit_price);
      trade.bind(8, t.pnl);
      trade.bind(9, static_cast<std::int64_t>(t.contracts));
      trade.bind(10, account);
      trade.exec();
      record.reset();
      record.bind(1, id);
      record.bind(2, account);
      record.bind(3, t.fingerprint);
      record.bind(4, t.platform);
      record.bind(5, t.contract);
      record.bind(6, t.exit_date);
      record.bind(7, t.exit_time);
      record.bind(8, t.gross_pnl);
      record.bind(9, t.fees);
      record.exec();
    }
    tx.commit();
  }
  return ms_since(start);
}

void clear_trades(const Ctx& ctx) {
  auto db = get_db(ctx.db_path);
  db.exec("DELETE FROM trades");
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main(int argc, char** argv) {
  int fills = argc > 1 ? std::atoi(argv[1]) : 20000;
  fs::path program = make_temp_dir("kovra-platform-bench");
  {
    Ctx ctx = open_program(program);
    InProcessServer server(ctx);

    std::string text = fills_file(fills);
    fs::path file = program / "fills.csv";
    std::ofstream(file, std::ios::binary) << text;
    std::printf("file: %d fills, %.2f MB\n", fills, text.size() / 1e6);

    const int runs = 6;  // five timed, the last one for memory
    std::vector<double> floors, readers, previews, imports, preview_mem, import_mem;
    std::size_t trades = 0;
    std::size_t fields = 0;
    floor_ms(file, &fields);  // warm the page cache
    std::string preview_head, import_head;
    for (int r = 0; r < runs; ++r) {
      if (r < runs - 1) {
        floors.push_back(floor_ms(file, &fields));
        readers.push_back(reader_ms(file, &trades));
      }
      bool memory = r == runs - 1;
      Sample p = post(server.port(), "/api/platform-import/preview", text, false, memory);
      Sample i = post(server.port(), "/api/platform-import", text, true, memory);
      if (p.status != 200 || i.status != 200) {
        std::printf("failed: preview %d %s / import %d %s\n", p.status, p.head.c_str(), i.status, i.head.c_str());
        return 1;
      }
      if (memory) {
        preview_mem.push_back(p.peak_above_idle_mb);
        import_mem.push_back(i.peak_above_idle_mb);
      } else {
        previews.push_back(p.ms);
        imports.push_back(i.ms);
      }
      import_head = i.head;
      clear_trades(ctx);
    }
    double floor = median(floors);
    std::printf("floor (read the file, split lines and fields): %.1f ms (%zu fields)\n", floor, fields);
    std::printf("reader alone (no database, no HTTP): %.1f ms = %.2fx floor, %zu round trips\n", median(readers),
                median(readers) / floor, trades);
    std::printf("preview over HTTP: %.1f ms = %.2fx floor (target <= 2x), peak %.1f MB above idle (target < 50 MB)\n",
                median(previews), median(previews) / floor, median(preview_mem));
    std::printf("import over HTTP:  %.1f ms = %.2fx floor (target <= 2x), peak %.1f MB above idle (target < 50 MB)\n",
                median(imports), median(imports) / floor, median(import_mem));
    std::printf("  import answer: %s\n", import_head.c_str());
    std::vector<double> stores;
    for (int r = 0; r < 3; ++r) {
      stores.push_back(store_rows_ms(ctx, file, active_account(ctx)));
      clear_trades(ctx);
    }
    std::printf("  its rows written straight through SQLite in one transaction (no reader, no HTTP): %.1f ms\n",
                median(stores));

    std::string day = fills_file(100);
    std::vector<double> days;
    for (int r = 0; r < 21; ++r)
      days.push_back(post(server.port(), "/api/platform-import/preview", day, false, false).ms);
    std::printf("day's file (100 fills) preview over HTTP: %.2f ms median of 21 (target < 50 ms)\n", median(days));
    server.stop();
  }
  std::error_code ec;
  fs::remove_all(program, ec);
  return 0;
}
