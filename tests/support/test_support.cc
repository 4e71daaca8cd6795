/*
 * Runs the real server inside the test process. A program directory is prepared, then the context,
 * log, database and journal checker are set up over it, and a thread of the object serves on a
 * socket whose port the kernel chose. Tests talk to it over HTTP through client(), while ctx_ is
 * shared with the server, so backup counts can be read directly. Destruction stops and joins the
 * serving thread, stops the backups, then removes the directory if the object made it.
 */
#include "support/test_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>

#include "common/log.h"
#include "exchange/backups/backups.h"
#include "shell/routes.h"
#include "shell/shell.h"
#include "store/journal_check.h"
#include "store/store.h"

namespace kovra::test {
namespace fs = std::filesystem;

namespace {
// mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer; the
// returned pointer points into templ and is copied into a path before templ dies.
fs::path make_temp_dir() {
  std::string templ = (fs::temp_directory_path() / "kovra-test-XXXXXX").string();
  char* made = mkdtemp(templ.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return made;
}

void copy_resources(const fs::path& to) {
  fs::path from = KOVRA_BINARY_DIR;
  for (const char* sub : {"templates", "static"}) {
    if (fs::exists(from / sub))
      fs::copy(from / sub, to / sub, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}
}  // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() {
  // With an error code remove_all does not throw on a failed removal, which inside a destructor
  // would end the whole test run.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestApp::TestApp(bool with_backup_thread) : program_dir_(make_temp_dir()) {
  copy_resources(program_dir_);
  start(with_backup_thread);
}

TestApp::TestApp(const fs::path& program_dir, bool with_backup_thread) : program_dir_(program_dir), owns_dir_(false) {
  // An existing templates folder means the directory was filled by an earlier run, so its
  // resources are left as they are.
  if (!fs::exists(program_dir_ / "templates")) copy_resources(program_dir_);
  start(with_backup_thread);
}

void TestApp::start(bool with_backup_thread) {
  // The server refuses a body over its limit before the client has sent it
  // all, and closes: a client still writing must see an error, not die.
  std::signal(SIGPIPE, SIG_IGN);
  ctx_ = make_ctx(program_dir_);
  log_setup(ctx_.data_dir / "kovra.log");
  server_ = create_server(ctx_, route_table());
  if (with_backup_thread) start_backup_thread(ctx_);
  init_db(ctx_.db_path);
  start_journal_checker(ctx_);
  auto choice = pick_port(0, 0);  // port 0: the kernel picks a free port
  if (!choice) throw std::runtime_error("no port");
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Port 0 was asked for, so the real number is known only to the socket.
  getsockname(choice->probe_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  int fd = choice->probe_fd;
  thread_ = std::thread([this, fd] { server_->serve_on_socket(fd); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestApp::~TestApp() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
  ctx_.backups->stop();
  if (owns_dir_) {
    std::error_code ec;
    fs::remove_all(program_dir_, ec);
  }
}

httplib::Client TestApp::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_default_headers(same_origin());
  c.set_read_timeout(60, 0);
  c.set_write_timeout(60, 0);
  return c;
}

httplib::Headers TestApp::same_origin() const { return {{"Origin", origin()}}; }

bool TestApp::wait_backups(std::uint64_t n, int timeout_ms) const {
  return ctx_.backups->wait_completed(n, timeout_ms);
}
std::uint64_t TestApp::backups_done() const { return ctx_.backups->completed(); }
bool TestApp::wait_backups_idle(int timeout_ms) const { return ctx_.backups->wait_idle(timeout_ms); }

Json parse_json(const std::string& body) { return Json::parse(body); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace kovra::test
