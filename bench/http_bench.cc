// The spine of the program: how fast the real executable serves its page
// after exec (new journal, and a journal of 100,000 trades), how much memory
// it holds when idle, the request rate and p99 latency of a static file
// under 8 keep-alive clients (wrk), and of JSON routes over 100,000 trades
// with a connection per request and under keep-alive. Every rate is printed
// beside its floor: the same bytes answered by a bare libmicrohttpd responder
// in this process (no routes, no guard, no worker pool), measured the same
// way in the same run; and, over 100,000 trades, beside the earlier frame
// (the program as it was before its frame moved to libmicrohttpd, built by
// bench/earlier_frame.sh) serving a copy of the same journal.
//   KOVRA_EARLIER_FRAME=$(bash bench/earlier_frame.sh) http_bench
//                (run from the build directory: kovra, templates/ and
//                 static/ must lie beside it; ports 5000-5019 as the program
//                 picks them)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <microhttpd.h>

#include "bench_support.h"
#include "common/values.h"
#include "store/store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kovra::bench::Clock;
using kovra::bench::median;
using kovra::bench::ms_since;
using kovra::bench::rss_mb;

constexpr double STARTUP_FLOOR_MS = 25.0;
constexpr double MEMORY_FLOOR_MB = 15.0;
// Targets of the static file under keep-alive.
constexpr double STATIC_RATE_TARGET = 100000.0;
constexpr double STATIC_P99_TARGET_MS = 0.5;

fs::path make_program_dir(const fs::path& build) {
  fs::path dir = kovra::bench::make_temp_dir("kovra-bench");
  fs::copy_file(build / "kovra", dir / "kovra");
  fs::copy(build / "templates", dir / "templates", fs::copy_options::recursive);
  fs::copy(build / "static", dir / "static", fs::copy_options::recursive);
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  return dir;
}

void fill_journal(const fs::path& dir, int trades) {
  fs::create_directories(dir / "data");
  kovra::init_db(dir / "data" / "trades.db");
  auto db = kovra::get_db(dir / "data" / "trades.db");
  std::string account = *kovra::get_active_account_id(db);
  kovra::WriteTransaction tx(db);
  SQLite::Statement insert(db,
                           "INSERT INTO trades (id, account_id, date, time, instrument, model_type, direction, "
                           "entry_price, exit_price, risk_amount, pnl, contracts, outcome, notes, tags) "
                           "VALUES (?, ?, ?, '09:30', 'NQ', ?, ?, 100.25, 101.5, 250.0, ?, 1, ?, 'bench', 'a, b')");
  for (int i = 0; i < trades; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2010 + i % 16, 1 + i % 12, 1 + i % 28);
    double pnl = (i % 3 == 0) ? -125.5 : 310.25;
    insert.bind(1, kovra::new_uuid());
    insert.bind(2, account);
    insert.bind(3, date);
    insert.bind(4, i % 2 ? "continuation" : "reversal");
    insert.bind(5, i % 5 ? "long" : "short");
    insert.bind(6, pnl);
    insert.bind(7, pnl > 0 ? "win" : "loss");
    insert.exec();
    insert.reset();
  }
  tx.commit();
}

struct Running {
  pid_t pid = -1;
  int port = 0;
  double first_200_ms = 0;
};

bool get_root_ok(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{1, 0};  // a server too busy to answer is probed again
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16] = {0};
      ssize_t n = ::recv(fd, buf, 12, MSG_WAITALL);
      ok = n == 12 && std::string(buf, 12) == "HTTP/1.1 200";
    }
  }
  ::close(fd);
  return ok;
}

// The port of "127.0.0.1:<port> " in the banner, once the blank after it has
// arrived.
std::optional<int> banner_port(const std::string& banner) {
  constexpr std::string_view host = "127.0.0.1:";
  for (auto at = banner.find(host); at != std::string::npos; at = banner.find(host, at + 1)) {
    std::size_t end = at + host.size();
    while (end < banner.size() && std::isdigit(static_cast<unsigned char>(banner[end]))) ++end;
    if (end > at + host.size() && end < banner.size() && banner[end] == ' ')
      return std::stoi(banner.substr(at + host.size(), end - at - host.size()));
  }
  return std::nullopt;
}

// Starts kovra --browser, learns its port from the banner, and polls "/"
// until the first 200; the time runs from just before exec.
Running start(const fs::path& dir) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string exe = (dir / "kovra").string();
  std::string path = "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin";
  char* argv[] = {exe.data(), const_cast<char*>("--browser"), nullptr};
  char* envp[] = {path.data(), nullptr};
  Running r;
  auto t0 = Clock::now();
  if (posix_spawn(&r.pid, exe.c_str(), &actions, nullptr, argv, envp) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The banner is read as it comes and searched with plain text operations:
  // the time is the program's, not this loop's.
  std::string banner;
  char chunk[512];
  std::optional<int> port;
  for (ssize_t n; !port && (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    banner.append(chunk, static_cast<std::size_t>(n));
    port = banner_port(banner);
  }
  if (!port) throw std::runtime_error("no banner: " + banner);
  r.port = *port;
  while (!get_root_ok(r.port)) {
    if (Clock::now() - t0 > std::chrono::seconds(10)) throw std::runtime_error("no 200 within 10 s");
  }
  r.first_200_ms = ms_since(t0);
  // Keep the pipe drained so the program never blocks on its output.
  std::thread([fd = out[0]] {
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }).detach();
  return r;
}

void stop(const Running& r) {
  ::kill(r.pid, SIGINT);
  waitpid(r.pid, nullptr, 0);
}

double to_ms(const std::string& value, const std::string& unit) {
  double v = std::stod(value);
  if (unit == "us") return v / 1000.0;
  if (unit == "s") return v * 1000.0;
  return v;
}

struct WrkFigures {
  double rate = 0;
  double p99_ms = 0;
  bool non_2xx = false;
};

std::optional<WrkFigures> wrk(int port, const std::string& path, bool connection_per_request) {
  std::string cmd = "wrk --latency -c8 -t2 -d5s " +
                    std::string(connection_per_request ? "-H 'Connection: close' " : "") +
                    "http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  pclose(pipe);
  std::smatch rate, p99, non2xx;
  if (!std::regex_search(text, rate, std::regex("Requests/sec:\\s+([0-9.]+)")) ||
      !std::regex_search(text, p99, std::regex("99%\\s+([0-9.]+)(us|ms|s)"))) {
    std::printf("  %-22s wrk gave no figures:\n%s\n", path.c_str(), text.c_str());
    return std::nullopt;
  }
  return WrkFigures{std::stod(rate[1].str()), to_ms(p99[1].str(), p99[2].str()),
                    std::regex_search(text, non2xx, std::regex("Non-2xx"))};
}

// The floor: a bare libmicrohttpd responder on the same event loop setup,
// answering every request at once with fixed bytes.
class BareResponder {
 public:
  BareResponder(std::string body, const char* content_type) : body_(std::move(body)), type_(content_type) {
    daemon_ = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, 0, nullptr, nullptr, &BareResponder::answer, this,
                               MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_END);
    if (!daemon_) throw std::runtime_error("the bare responder did not start");
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~BareResponder() { MHD_stop_daemon(daemon_); }
  int port() const { return port_; }

 private:
  static MHD_Result answer(void* cls, MHD_Connection* conn, const char*, const char*, const char*, const char*, size_t*,
                           void**) {
    auto* self = static_cast<BareResponder*>(cls);
    MHD_Response* res = MHD_create_response_from_buffer(self->body_.size(), self->body_.data(), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(res, "Content-Type", self->type_);
    MHD_Result ok = MHD_queue_response(conn, 200, res);
    MHD_destroy_response(res);
    return ok;
  }
  std::string body_;
  const char* type_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};

WrkFigures best_of(const std::vector<WrkFigures>& runs) {
  WrkFigures b = runs[0];
  for (const auto& r : runs)
    if (r.rate > b.rate) b = r;
  return b;
}

// The route's figures beside the bare responder's for the same bytes, and
// beside the earlier frame's (earlier_port, when it runs), best of three
// runs each, taken in turn.
void compare(int port, int earlier_port, const std::string& path, bool connection_per_request, const std::string& body,
             const char* content_type, double rate_target = 0, double p99_target = 0) {
  BareResponder bare(body, content_type);
  std::vector<WrkFigures> ours, earlier, floor;
  for (int i = 0; i < 3; ++i) {
    if (auto f = wrk(port, path, connection_per_request)) ours.push_back(*f);
    if (earlier_port)
      if (auto f = wrk(earlier_port, path, connection_per_request)) earlier.push_back(*f);
    if (auto f = wrk(bare.port(), path, connection_per_request)) floor.push_back(*f);
  }
  if (ours.empty() || floor.empty()) return;
  WrkFigures o = best_of(ours), f = best_of(floor);
  bool bad = false;
  for (const auto& r : ours) bad = bad || r.non_2xx;
  std::printf("  %-22s %8.0f requests/s, p99 %.3f ms | floor %8.0f requests/s, p99 %.3f ms | ratio %.2f%s\n",
              path.c_str(), o.rate, o.p99_ms, f.rate, f.p99_ms, o.rate / f.rate, bad ? "   NON-2XX ANSWERS" : "");
  if (!earlier.empty()) {
    WrkFigures e = best_of(earlier);
    std::printf("  %-22s earlier frame %8.0f requests/s, p99 %.3f ms | ours/earlier %.2f: %s\n", "", e.rate, e.p99_ms,
                o.rate / e.rate, o.rate >= e.rate ? "at least the earlier frame's" : "BELOW THE EARLIER FRAME");
  }
  if (rate_target > 0)
    std::printf("  %-22s target >= %.0f requests/s and p99 < %.1f ms: %s\n", "", rate_target, p99_target,
                o.rate >= rate_target && o.p99_ms < p99_target ? "met" : "NOT MET");
}

// The bytes a route answers, fetched once.
std::string body_of(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get(path);
  if (!res || res->status != 200) throw std::runtime_error("no 200 from " + path);
  return res->body;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured
  fs::path build = fs::canonical("/proc/self/exe").parent_path();
  constexpr int RUNS = 5;
  // The program before its frame moved to libmicrohttpd, built by
  // bench/earlier_frame.sh: run beside today's on the same journal.
  std::optional<fs::path> earlier_build;
  if (const char* earlier = std::getenv("KOVRA_EARLIER_FRAME"); earlier && *earlier) {
    earlier_build = earlier;
    std::printf("earlier frame: %s\n", earlier);
  } else {
    std::printf("earlier frame: not given (KOVRA_EARLIER_FRAME=$(bash bench/earlier_frame.sh))\n");
  }

  std::printf("start-up: exec to the first 200 on / (best and median of %d)\n", RUNS);
  for (int trades : {0, 100000}) {
    fs::path dir = make_program_dir(build);
    if (trades) fill_journal(dir, trades);
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
      Running r = start(dir);
      times.push_back(r.first_200_ms);
      stop(r);
    }
    std::printf("  %-22s best %.1f ms, median %.1f ms (floor %.0f ms)\n",
                trades ? "100,000 trades" : "new data directory", *std::min_element(times.begin(), times.end()),
                median(times), STARTUP_FLOOR_MS);
    if (trades) {
      Running r = start(dir);
      // The earlier frame serves a copy of the same journal beside it.
      std::optional<Running> before;
      fs::path earlier_dir;
      if (earlier_build) {
        earlier_dir = make_program_dir(*earlier_build);
        fs::copy(dir / "data", earlier_dir / "data", fs::copy_options::recursive);
        before = start(earlier_dir);
      }
      int earlier_port = before ? before->port : 0;
      std::this_thread::sleep_for(std::chrono::seconds(2));  // past the browser timer
      std::printf("idle resident memory\n  %-22s %.1f MB (floor %.0f MB)\n", "100,000 trades", rss_mb(r.pid),
                  MEMORY_FLOOR_MB);
      std::printf("wrk --latency -c8 -t2 -d5s, keep-alive (ours | bare responder, same bytes; earlier frame)\n");
      compare(r.port, earlier_port, "/static/style.css", false, body_of(r.port, "/static/style.css"),
              "text/css; charset=utf-8", STATIC_RATE_TARGET, STATIC_P99_TARGET_MS);
      compare(r.port, earlier_port, "/api/session-today", false, body_of(r.port, "/api/session-today"),
              "application/json");
      std::printf("wrk --latency -c8 -t2 -d5s, a connection per request, 100,000 trades\n");
      for (const char* path : {"/api/tags", "/api/session-today"})
        compare(r.port, earlier_port, path, true, body_of(r.port, path), "application/json");
      std::printf("  %-22s %.1f MB after the load\n", "resident memory", rss_mb(r.pid));
      stop(r);
      if (before) {
        stop(*before);
        fs::remove_all(earlier_dir);
      }
    } else {
      Running r = start(dir);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::printf("idle resident memory\n  %-22s %.1f MB (floor %.0f MB)\n", "new data directory", rss_mb(r.pid),
                  MEMORY_FLOOR_MB);
      std::printf("wrk --latency -c8 -t2 -d5s, a connection per request, new data directory\n");
      for (const char* path : {"/api/tags", "/api/session-today"})
        compare(r.port, 0, path, true, body_of(r.port, path), "application/json");
      stop(r);
    }
    fs::remove_all(dir);
  }
  return 0;
}
