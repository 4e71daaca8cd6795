#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "common/fd.h"
#include "common/log.h"
#include "common/storage_fault.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "http/server.h"
#include "shell/data_folder.h"
#include "shell/routes.h"
#include "shell/shell.h"
#include "store/journal_check.h"
#include "store/store.h"

extern char** environ;

namespace kovra {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto BROWSER_DELAY = 1500ms;
constexpr int LISTEN_BACKLOG = 128;

// Opens the URL in the user's default browser, without a shell. Failures are
// silent: the banner shows the URL. The browser may outlive this program, so
// it gets no descriptor beyond the standard three: not the log file, not a
// database file, not a client connection.
void open_default_browser(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void start_browser_timer(const std::string& url) {
  std::thread([url] {
    std::this_thread::sleep_for(BROWSER_DELAY);
    open_default_browser(url);
  }).detach();
}

// Ctrl+C and SIGTERM are taken by one thread with sigwait, outside any
// signal handler, and end the program at once in every mode, window
// included, even while a request is still working: SQLite rolls an open
// transaction back when the journal is next opened, so nothing committed is
// lost, and waiting for a long import would keep the user waiting.
void block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_signal_thread() {
  std::thread([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    sigwait(&set, &sig);
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
}

// What a second start on the same data folder asks of this program: the
// browser mode opens the page again, the window mode raises its window.
std::mutex front_mutex;
std::function<void()> front_action;

void set_front_action(std::function<void()> action) {
  std::lock_guard lock(front_mutex);
  front_action = std::move(action);
}

int launch_browser_mode(KovraServer& server, int port, int probe_fd, std::thread* running_server) {
  std::string url = page_url(port);
  set_front_action([url] { std::thread(open_default_browser, url).detach(); });
  std::string text = banner(url);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  start_browser_timer(url);
  if (running_server) {  // window mode failed after its server had started
    running_server->join();
    return 0;
  }
  if (!run_server(server, port, probe_fd)) {
    std::fprintf(stderr, "Could not serve on 127.0.0.1:%d\n", port);
    return 1;
  }
  return 0;
}

// --- window mode -------------------------------------------------------------

using window_available_fn = int (*)();
using window_run_fn = int (*)(const char*, const char*, int, int, int, int, char*, size_t);
using window_present_fn = void (*)();

enum class WindowOutcome { closed, server_timeout, unavailable, failed };

struct WindowModule {
  window_available_fn available = nullptr;
  window_run_fn run = nullptr;
  window_present_fn present = nullptr;
};

// The web view lives in kovra_window.so beside the executable; it is missing
// where WebKitGTK is not installed, and gtk_init_check fails without a display.
std::optional<WindowModule> load_window_module(const fs::path& program_dir) {
  void* handle = dlopen((program_dir / "kovra_window.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  WindowModule m;
  m.available = reinterpret_cast<window_available_fn>(dlsym(handle, "kovra_window_available"));
  m.run = reinterpret_cast<window_run_fn>(dlsym(handle, "kovra_window_run"));
  m.present = reinterpret_cast<window_present_fn>(dlsym(handle, "kovra_window_present"));
  if (!m.available || !m.run || !m.present || !m.available()) return std::nullopt;
  return m;
}

WindowOutcome launch_window_mode(const fs::path& program_dir, KovraServer& server, int port, int probe_fd,
                                 std::thread* server_thread, std::string* failure) {
  auto module = load_window_module(program_dir);
  if (!module) return WindowOutcome::unavailable;
  std::string url = page_url(port);
  *server_thread = std::thread([&server, port, probe_fd] {
    if (!run_server(server, port, probe_fd)) std::fprintf(stderr, "Could not serve on 127.0.0.1:%d\n", port);
  });
  if (!wait_for_server(url)) {
    log_error("Web server did not start in time");
    server_thread->detach();
    return WindowOutcome::server_timeout;
  }
  set_front_action([present = module->present] { present(); });
  char err[512] = {0};
  int rc = module->run("Kovra Journal", url.c_str(), 1440, 900, 1024, 640, err, sizeof err);
  if (rc != 0) {
    *failure = err[0] ? err : "the window could not be shown";
    return WindowOutcome::failed;
  }
  server_thread->detach();
  return WindowOutcome::closed;
}

}  // namespace

Ctx make_ctx(const fs::path& program_dir) {
  make_new_files_private();
  Ctx ctx;
  ctx.resource_dir = program_dir;
  ctx.data_dir = program_dir / "data";
  ctx.uploads_dir = ctx.data_dir / "uploads";
  ctx.backups_dir = ctx.data_dir / "backups";
  ctx.db_path = ctx.data_dir / "trades.db";
  fs::create_directories(ctx.uploads_dir);
  fs::create_directories(ctx.backups_dir);
  ctx.backups = std::make_shared<BackupQueue>();
  ctx.health = std::make_shared<JournalHealth>();
  return ctx;
}

std::optional<PortChoice> pick_port(int first, int last) {
  for (int port = first; port <= last; ++port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd.get(), LISTEN_BACKLOG) == 0) {
      return PortChoice{port, fd.release()};
    }
  }
  return std::nullopt;
}

std::string page_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string banner(const std::string& url) {
  auto pad = [](std::string text, size_t width) {
    if (text.size() < width) text += std::string(width - text.size(), ' ');
    return text;
  };
  auto repeat = [](const char* s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string out;
  out += "\n";
  out += "    \xe2\x95\x94" + repeat("\xe2\x95\x90", 46) + "\xe2\x95\x97\n";
  out += "    \xe2\x95\x91        \xe2\x97\x86  Kovra Journal v" + pad(APP_VERSION, 20) + "\xe2\x95\x91\n";
  out += "    \xe2\x95\x91" + repeat("\xe2\x94\x80", 46) + "\xe2\x95\x91\n";
  out += "    \xe2\x95\x91  Running at: " + pad(url, 31) + " \xe2\x95\x91\n";
  out += "    \xe2\x95\x91  Press Ctrl+C to stop" + std::string(24, ' ') + "\xe2\x95\x91\n";
  out += "    \xe2\x95\x9a" + repeat("\xe2\x95\x90", 46) + "\xe2\x95\x9d\n";
  out += "    \n";
  return out;
}

void bring_to_front(const Ctx&, const Input&, Response& res) {
  std::function<void()> action;
  {
    std::lock_guard lock(front_mutex);
    action = front_action;
  }
  if (action) action();
  send_json(res, Json{{"ok", true}});
}

bool run_server(KovraServer& server, int /*port*/, int probe_fd) { return server.serve_on_socket(probe_fd); }

namespace {

// One request on a fresh connection; true when it answers 2xx within the
// probe's time.
bool answers_2xx(const std::string& host, int port, const std::string& request) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  timeval wait{0, 300000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return false;
  char status_line[16] = {0};
  size_t got = 0;
  while (got < 12) {
    ssize_t n = ::recv(fd.get(), status_line + got, 12 - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return std::strncmp(status_line, "HTTP/1.", 7) == 0 && status_line[9] == '2';
}

bool probe_page(const std::string& host, int port) {
  return answers_2xx(host, port,
                     "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

struct HostPort {
  std::string host;
  int port = 0;
};

std::optional<HostPort> split_url(const std::string& url) {
  auto slashes = url.find("//");
  if (slashes == std::string::npos) return std::nullopt;
  std::string host_port = url.substr(slashes + 2);
  auto colon = host_port.find(':');
  if (colon == std::string::npos) return std::nullopt;
  try {
    return HostPort{host_port.substr(0, colon), std::stoi(host_port.substr(colon + 1))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A second start on a held data folder: says where the first program runs,
// asks it to come forward and ends with status 0. Nothing of the folder is
// touched, not even the log, which belongs to the first program.
int defer_to_holder(const Ctx& ctx) {
  auto url = holder_url(ctx.data_dir, 10.0);
  if (!url) {
    std::printf("Kovra Journal is already running on %s\n", ctx.data_dir.c_str());
    return 0;
  }
  std::printf("Kovra Journal is already running at %s\n", url->c_str());
  std::fflush(stdout);
  if (auto at = split_url(*url)) {
    std::string origin = "http://" + at->host + ":" + std::to_string(at->port);
    answers_2xx(at->host, at->port,
                "POST /api/instance/front HTTP/1.1\r\nHost: " + at->host + ":" + std::to_string(at->port) +
                    "\r\nOrigin: " + origin + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  return 0;
}

}  // namespace

bool wait_for_server(const std::string& url, double timeout_seconds) {
  auto deadline = std::chrono::system_clock::now() + std::chrono::duration<double>(timeout_seconds);
  auto at = split_url(url);
  if (!at) return false;
  while (std::chrono::system_clock::now() < deadline) {
    if (probe_page(at->host, at->port)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

int run_kovra(const fs::path& program_dir, const std::vector<std::string>& args, int first_port, int last_port) {
  block_stop_signals();
  Ctx ctx = make_ctx(program_dir);
  FolderLock lock;
  if (!lock.take(ctx.data_dir)) return defer_to_holder(ctx);
  log_setup(ctx.data_dir / "kovra.log");
  tighten_data_modes(ctx.data_dir);
  remove_leftovers(ctx.data_dir, ctx.backups_dir);
  auto server = create_server(ctx, route_table());
  // The backup thread waits for its first signal.
  start_backup_thread(ctx);
  // A database that cannot be opened or migrated ends the program before a
  // port is chosen.
  try {
    init_db(ctx.db_path);
  } catch (const std::exception& e) {
    // A damaged journal still starts, so that the page can offer to
    // restore it from a backup; anything else ends the program.
    if (storage_fault_of(e) != StorageFault::damaged) throw;
    log_error("The journal file %s is damaged: %s", ctx.db_path.c_str(), e.what());
    ctx.health->set_checked(true, e.what());
  }
  start_journal_checker(ctx);
  auto choice = pick_port(first_port, last_port);
  if (!choice) {
    log_error("No free port found in %d-%d range", first_port, last_port);
    return 1;
  }
  lock.publish(page_url(choice->port));
  start_signal_thread();
  bool browser = false;
  for (const auto& a : args)
    if (a == "--browser") browser = true;
  if (browser) return launch_browser_mode(*server, choice->port, choice->probe_fd, nullptr);

  std::thread server_thread;
  std::string failure;
  switch (launch_window_mode(program_dir, *server, choice->port, choice->probe_fd, &server_thread, &failure)) {
    case WindowOutcome::closed:
    case WindowOutcome::server_timeout:
      std::fflush(nullptr);
      std::_Exit(0);  // the server and backup threads end with the process
    case WindowOutcome::unavailable:
      log_warning("Window component (WebKitGTK web view) unavailable \xe2\x80\x94 falling back to browser");
      return launch_browser_mode(*server, choice->port, choice->probe_fd, nullptr);
    case WindowOutcome::failed:
      log_error_details(failure, "Window mode failed \xe2\x80\x94 falling back to browser");
      return launch_browser_mode(*server, choice->port, choice->probe_fd, &server_thread);
  }
  return 0;
}

}  // namespace kovra
