// Pieces every benchmark program needs: clocks, medians, resident memory
// from /proc, a scratch program directory and the server on an ephemeral
// port. A header because each bench/*.cc is linked as its own program.
#pragma once

// The benchmarks talk to the server through cpp-httplib's client.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "http/server.h"
#include "shell/routes.h"
#include "shell/shell.h"
#include "store/store.h"

namespace kovra::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The upper middle value for an even count, as every figure so far used.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A "Vm...:" line of /proc/<pid>/status (pid 0: this process) in KB; -1
// when the line or the process is missing.
inline double status_kb(const std::string& key, pid_t pid = 0) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size());
  return -1;
}

inline double status_mb(const std::string& key, pid_t pid = 0) {
  double kb = status_kb(key, pid);
  return kb < 0 ? -1 : kb / 1024.0;
}

inline double rss_mb(pid_t pid = 0) { return status_mb("VmRSS:", pid); }
inline double peak_rss_mb() { return status_mb("VmHWM:"); }

// Linux: writing 5 to clear_refs resets VmHWM to the current resident size,
// so the next peak read belongs to the work in between.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A fresh directory <temp>/<prefix>-XXXXXX; the caller removes it.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed for " + templ);
  return templ;
}

// A program directory with its log and a new journal.
inline Ctx open_program(const std::filesystem::path& dir) {
  Ctx ctx = make_ctx(dir);
  log_setup(ctx.data_dir / "kovra.log");
  init_db(ctx.db_path);
  return ctx;
}

inline std::string active_account(const Ctx& ctx) {
  auto db = get_db(ctx.db_path);
  return get_active_account_id(db).value();
}

// A listening socket on a port the system chose, and that port.
struct EphemeralPort {
  int fd;
  int port;
};

inline EphemeralPort pick_ephemeral_port() {
  auto choice = pick_port(0, 0);
  if (!choice) throw std::runtime_error("no ephemeral port");
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(choice->probe_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {choice->probe_fd, ntohs(addr.sin_port)};
}

// The program's server in this process, serving on its own thread until
// stop(). No backup thread runs: backup signals only wait on the queue.
// The server keeps a reference to `ctx`, which must outlive it.
class InProcessServer {
 public:
  explicit InProcessServer(const Ctx& ctx) : server_(create_server(ctx, route_table())) {
    EphemeralPort bound = pick_ephemeral_port();
    port_ = bound.port;
    serving_ = std::thread([this, fd = bound.fd] { server_->serve_on_socket(fd); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;
  ~InProcessServer() { stop(); }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void stop() {
    if (!serving_.joinable()) return;
    server_->stop();
    serving_.join();
  }

 private:
  std::unique_ptr<KovraServer> server_;
  int port_ = 0;
  std::thread serving_;
};

}  // namespace kovra::bench
