// Start-up: the banner, the port choice, and the real executable run from
// another folder in browser mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/values.h"
#include "shell/shell.h"
#include "support/test_support.h"

// Start-up is tested by calling the banner, port and run functions in this process, and by forking
// a copied executable whose output files, data folder and HTTP port are then inspected.
// RealProgram carries the forked runs: it lays out a program folder, lets the test alter it
// through a callback, and only then starts the child. Tests wait for the banner before they use
// the port, then end the child with an interrupt, a hard kill or a wait for its own exit. Where
// two programs share one data folder, the first object must outlive the second, because its
// temporary directory holds that folder.
extern char** environ;

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Shell, BannerForTheFirstPortReadsExactly) {
  // The last line, four spaces and a newline, is part of the contract: wait_for_banner takes it as
  // the sign that the whole banner has been written.
  const std::string expected =
      "\n"
      "    ╔══════════════════════════════════════════════╗\n"
      "    ║        ◆  Kovra Journal v1.0.0               ║\n"
      "    ║──────────────────────────────────────────────║\n"
      "    ║  Running at: http://127.0.0.1:5000           ║\n"
      "    ║  Press Ctrl+C to stop                        ║\n"
      "    ╚══════════════════════════════════════════════╝\n"
      "    \n";
  EXPECT_EQ(page_url(5000), "http://127.0.0.1:5000");
  EXPECT_EQ(banner(page_url(5000)), expected);
}

TEST(Shell, BannerRightBorderIsStraightForEveryPort) {
  for (int port = 5000; port <= 5019; ++port) {
    std::string text = banner(page_url(port));
    std::vector<std::string> lines;
    // The split relies on the text ending in a newline: end + 1 then lands on text.size() and the
    // loop stops, leaving eight lines without their newlines.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), 8u) << port;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[7], "    ");
    for (size_t i = 1; i <= 6; ++i) {
      // Width is counted in code points because each box character takes three bytes in UTF-8. The
      // 52 are 4 spaces of indent, 2 borders and 46 columns between them.
      EXPECT_EQ(code_point_count(lines[i]), 52u) << port << " line " << i + 1;
      // The right border is the last three bytes of the line, and must be one of the side, top
      // corner or bottom corner characters.
      std::string right = lines[i].substr(lines[i].size() - 3);
      EXPECT_TRUE(right == "\xe2\x95\x91" || right == "\xe2\x95\x97" || right == "\xe2\x95\x9d") << port;
    }
    // The space after the port makes the match cover the whole number, so a longer number that
    // merely begins with the same digits would fail.
    EXPECT_NE(lines[4].find("Running at: http://127.0.0.1:" + std::to_string(port) + " "), std::string::npos);
  }
}

// A listening socket on 127.0.0.1, as another program would hold the port.
struct Occupied {
  // Stays -1 when the port could not be taken, which is how callers tell a busy port from a held
  // one.
  int fd = -1;
  explicit Occupied(int port) {
    // Close-on-exec keeps a program started by the tests from inheriting the socket and holding
    // the port after this object has closed it.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Occupied() {
    if (fd >= 0) ::close(fd);
  }
  Occupied(const Occupied&) = delete;
  // The source gives up its descriptor, so when a growing vector moves its elements, destroying
  // the old ones does not close ports that are still held.
  Occupied(Occupied&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // vector::erase needs move assignment. The swap hands the old descriptor to the source, whose
  // destructor closes it.
  Occupied& operator=(Occupied&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
};

// A run of `count` ports below the ephemeral range that this test holds
// itself, so that tests running in parallel never share ports.
std::vector<Occupied> private_ports(int count, int* first) {
  // Mixing the process id with the clock gives test processes started at the same moment different
  // port sequences.
  std::mt19937 rng(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Bases run from 20000 to 29999, so even the last port of a short run stays below 32768, where
    // Linux's default ephemeral range starts.
    int base = 20000 + static_cast<int>(rng() % 10000);
    std::vector<Occupied> held;
    for (int i = 0; i < count; ++i) {
      held.emplace_back(base + i);
      if (held.back().fd < 0) break;
    }
    // The size alone is not enough: with count 3 and the third port busy, the vector also has
    // three elements, the last with fd -1. A failed attempt releases the ports it did get when
    // held goes out of scope.
    if (static_cast<int>(held.size()) == count && held.back().fd >= 0) {
      *first = base;
      return held;
    }
  }
  throw std::runtime_error("no free private port range");
}

TEST(Shell, PickPortSkipsPortsInUseAndReservesTheOneItChose) {
  int first = 0;
  auto held = private_ports(5, &first);
  // Holding all five ports first proves that the three released here were free, so the expected
  // choice, first + 2, is known before pick_port runs.
  held.erase(held.begin() + 2, held.end());  // first and first+1 stay busy
  auto choice = pick_port(first, first + 4);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->port, first + 2);
  // The probe socket keeps the port: nobody else can take it now.
  EXPECT_LT(Occupied(first + 2).fd, 0);
  ::close(choice->probe_fd);
  // The caller owns probe_fd, and the port can be bound again only once it is closed. The
  // temporary Occupied gives the port back at the end of this statement.
  EXPECT_GE(Occupied(first + 2).fd, 0);
}

TEST(Shell, NoFreePortEndsWithStatusOneAndNoBannerInEitherMode) {
  // Without "--browser" window mode would run next: it must not be reached.
  const std::vector<std::string> arg_sets[] = {{"--browser"}, {}};
  for (const auto& args : arg_sets) {
    std::string what = args.empty() ? "window mode" : "browser mode";
    int first = 0;
    // The upper bound given to run_kovra is inclusive, so the three held ports, first to first +
    // 2, fill the whole range.
    auto held = private_ports(3, &first);
    TempDir program;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run_kovra(program.path(), args, first, first + 2);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << what;
    EXPECT_EQ(out, "") << what;
    std::string message = "No free port found in " + std::to_string(first) + "-" + std::to_string(first + 2) + " range";
    EXPECT_NE(err.find(message + "\n"), std::string::npos) << what;
    std::string log = read_file(program.path() / "data" / "kovra.log");
    EXPECT_NE(log.find(" [ERROR] kovra: " + message + "\n"), std::string::npos) << what;
    // A failed window start logs a line beginning "Window component", so the absence of the word
    // shows that window mode was not even tried.
    EXPECT_EQ(log.find("Window"), std::string::npos) << what << "\n" << log;
    // The folders are expected although the start failed, which means they are made whether or not
    // a port is found.
    EXPECT_TRUE(fs::is_directory(program.path() / "data" / "uploads")) << what;
    EXPECT_TRUE(fs::is_directory(program.path() / "data" / "backups")) << what;
  }
}

// The build's program directory copied to a fresh place, run as a child from
// another working directory with a fake xdg-open that records its argument.
class RealProgram {
 public:
  explicit RealProgram(const std::vector<std::string>& args,
                       const std::function<void(const fs::path&)>& prepare = nullptr) {
    fs::path built = KOVRA_BINARY_DIR;
    program_ = root_.path() / "app";
    fs::create_directories(program_);
    fs::copy_file(built / "kovra", program_ / "kovra");
    fs::permissions(program_ / "kovra", fs::perms::owner_all);
    if (fs::exists(built / "kovra_window.so")) fs::copy_file(built / "kovra_window.so", program_ / "kovra_window.so");
    if (fs::exists(built / "kovra_images.so")) fs::copy_file(built / "kovra_images.so", program_ / "kovra_images.so");
    for (const char* sub : {"templates", "static"}) fs::copy(built / sub, program_ / sub, fs::copy_options::recursive);
    fs::create_directories(program_ / "data" / "uploads");
    // The older log line, the picture and the backup are marks with known contents, by which a
    // test can tell that a start kept what it found.
    write_file(program_ / "data" / "kovra.log", "an older line\n");
    write_file(program_ / "data" / "uploads" / "keep.png", "kept");
    fs::create_directories(program_ / "data" / "backups");
    write_file(program_ / "data" / "backups" / "kovra_backup_20260101_000000.kovra", "{}");

    fs::create_directories(root_.path() / "bin");
    fs::create_directories(root_.path() / "cwd");
    // The script lists its descriptors before it appends the argument, so once the opened file
    // exists the listing is complete. Appending gives each opening its own line, which lets a test
    // count the openings.
    fs::path fake = root_.path() / "bin" / "xdg-open";
    // Besides its argument, the fake browser records where the descriptors
    // it inherited lead.
    write_file(fake, "#!/bin/sh\nls -l /proc/$$/fd > '" + inherited_file().string() + "'\nprintf '%s\\n' \"$*\" >> '" +
                         opened_file().string() + "'\n");
    fs::permissions(fake, fs::perms::owner_all);
    // The callback runs after the sample data is in place and before the child exists, so it may
    // replace data/ entirely, even by a link to another program's folder.
    if (prepare) prepare(program_);
    start(args);
  }

  // Ends a child that is still running when a failed ASSERT leaves the test early. This body runs
  // before the members are destroyed, so the child is gone before its temporary folder is.
  ~RealProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  fs::path program_dir() const { return program_; }
  fs::path cwd() const { return root_.path() / "cwd"; }
  fs::path opened_file() const { return root_.path() / "opened.txt"; }
  fs::path inherited_file() const { return root_.path() / "inherited.txt"; }
  std::string out() const { return read_file(root_.path() / "stdout.txt"); }
  std::string err() const { return read_file(root_.path() / "stderr.txt"); }

  // The port from the banner, once it appears (0 when it never does).
  int wait_for_banner() const {
    const std::string marker = "Running at: http://127.0.0.1:";
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      std::string text = out();
      size_t at = text.find(marker);
      // Requiring the closing line after the marker keeps a half-written banner from being read.
      // Five characters are taken for the port and stoi stops at the first non-digit, so "5000 "
      // gives 5000.
      if (at != std::string::npos && text.find("    \n", at) != std::string::npos)
        return std::stoi(text.substr(at + marker.size(), 5));
    }
    return 0;
  }

  // Sends SIGINT and returns the exit status (-1 when it did not exit normally).
  int interrupt() {
    ::kill(pid_, SIGINT);
    return wait_exit();
  }

  // SIGKILL, as a crash or a power cut ends a program: nothing of it runs.
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The child has been reaped and its id may be reused by the system, so it is cleared to keep
    // the destructor from signalling another process.
    pid_ = -1;
  }

  // Polls for up to 10 seconds. The result is -1 both for a child ended by a signal and for one
  // still running at the deadline; in the second case pid_ is kept, so the destructor still kills
  // it.
  int wait_exit() {
    int status = 0;
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

 private:
  void start(const std::vector<std::string>& args) {
    // All strings and pointer arrays are built before the fork. The test process may have other
    // threads, and in its child only async-signal-safe calls are allowed until execve, which rules
    // out allocating there.
    std::string exe = (program_ / "kovra").string();
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // No display: window mode is unavailable and falls back to the browser.
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      // PATH is dropped along with the display variables because a new one is added below; two
      // entries would leave it open which of them the program reads.
      if (kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0 || kv.rfind("PATH=", 0) == 0) continue;
      env_s.push_back(kv);
    }
    const char* path = std::getenv("PATH");
    // The folder of the fake xdg-open comes first, so it is found before a real one, while the
    // usual commands it needs, such as ls, are still reachable.
    env_s.push_back("PATH=" + (root_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd_s = cwd().string();
    std::string out_s = (root_.path() / "stdout.txt").string();
    std::string err_s = (root_.path() / "stderr.txt").string();

    pid_ = ::fork();
    if (pid_ == 0) {
      int out_fd = ::open(out_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err_fd = ::open(err_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Failures leave through _exit, so the forked copy of the test program neither runs exit
      // handlers nor flushes buffered output a second time. A test then sees status 127.
      if (out_fd < 0 || err_fd < 0 || ::chdir(cwd_s.c_str()) != 0) ::_exit(127);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      // The signal mask survives execve. If the test process had SIGINT blocked, the program would
      // start with it blocked as well, so the child begins with an empty mask.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  // Holds the program folder, the working directory and the captured output, so paths taken from
  // this object are valid only while it lives.
  TempDir root_;
  fs::path program_;
  pid_t pid_ = -1;
};

TEST(Shell, BrowserModeFromAnotherFolderServesThePageAndOpensTheBrowserLater) {
  const struct {
    std::vector<std::string> args;
    // Option matching is case-sensitive: "--BROWSER" is not taken as "--browser", so that run
    // tries window mode and has to fall back.
    bool falls_back;  // ran window mode first, without a display
  } cases[] = {
      {{"--verbose", "--browser", "extra"}, false},
      {{"--BROWSER"}, true},
  };
  for (const auto& c : cases) {
    std::string what = c.args[0];
    RealProgram app(c.args);
    int port = app.wait_for_banner();
    ASSERT_GE(port, 5000) << what << "\n" << app.err();
    ASSERT_LE(port, 5019) << what;
    auto banner_seen = Clock::now();
    // Comparing the whole output, not just searching it, shows that nothing else is printed to
    // standard output, even after a fallback.
    EXPECT_EQ(app.out(), banner(page_url(port))) << what;

    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/");
    ASSERT_TRUE(page) << what;
    EXPECT_EQ(page->status, 200) << what;
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos) << what;

    // Folders beside the executable, none in the working directory; what was
    // there stays, and the log grows from its end.
    EXPECT_TRUE(fs::exists(app.program_dir() / "data" / "trades.db")) << what;
    EXPECT_TRUE(fs::is_directory(app.program_dir() / "data" / "backups")) << what;
    EXPECT_TRUE(fs::is_empty(app.cwd())) << what;
    EXPECT_EQ(read_file(app.program_dir() / "data" / "uploads" / "keep.png"), "kept") << what;
    EXPECT_EQ(read_file(app.program_dir() / "data" / "backups" / "kovra_backup_20260101_000000.kovra"), "{}") << what;
    std::string log = read_file(app.program_dir() / "data" / "kovra.log");
    // rfind with position 0 can match only at the start, so this checks that the old line is still
    // the first in the log.
    EXPECT_EQ(log.rfind("an older line\n", 0), 0u) << what;

    const std::string warning = "[WARNING] kovra: Window component";
    size_t first = log.find(warning);
    EXPECT_EQ(first != std::string::npos, c.falls_back) << what;
    if (first != std::string::npos) {
      EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << what;
      EXPECT_NE(log.find("falling back to browser", first), std::string::npos) << what;
    }

    // The browser opens about 1.5 s after start, with the page URL.
    std::this_thread::sleep_until(banner_seen + 1000ms);
    // One second after the banner was seen the browser must not have been opened yet; the loop
    // below then allows up to 8 seconds for it.
    EXPECT_FALSE(fs::exists(app.opened_file())) << what;
    for (auto deadline = banner_seen + 8s; Clock::now() < deadline && !fs::exists(app.opened_file());)
      std::this_thread::sleep_for(20ms);
    // The shell creates the file before printf writes to it, so a short pause keeps the test from
    // reading it while it is still empty.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(app.opened_file()), page_url(port) + "\n") << what;
    // The browser, which may live on long after this program, holds none of
    // the journal's files or sockets open.
    std::string inherited = read_file(app.inherited_file());
    // The shell holds its own script open, so the script's name must be in the listing. Without
    // this check an empty listing would pass the absence checks below.
    EXPECT_NE(inherited.find("xdg-open"), std::string::npos) << what << "\n" << inherited;
    for (const char* held : {"kovra.log", "trades.db", "socket:"})
      EXPECT_EQ(inherited.find(held), std::string::npos) << what << " " << held << "\n" << inherited;

    EXPECT_EQ(app.interrupt(), 0) << what;
  }
}

// An import document whose import takes seconds: large pictures that each
// must be decoded whole before they are stored.
std::string slow_import_document() {
  static const bool started = VIPS_INIT("kovra-shell-test") == 0;
  EXPECT_TRUE(started);
  // A single-colour picture compresses to a small file but decodes to 3000 x 3000 x 3 = 27,000,000
  // bytes, so the document stays small while each picture costs real work.
  vips::VImage picture = vips::VImage::black(3000, 3000).new_from_image({20.0, 90.0, 200.0}).cast(VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  size_t length = 0;
  picture.write_to_buffer(".png", &buffer, &length);
  std::string data = base64_encode(std::string_view(static_cast<const char*>(buffer), length));
  g_free(buffer);
  std::string doc = R"({"app": "Kovra Journal", "version": "1.0.0", "trades": [)";
  // The same encoded picture is used 300 times under different trade ids, from ...000000000001 to
  // ...000000000300, so no trade repeats an earlier id.
  for (int i = 0; i < 300; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 1);
    doc +=
        std::string(i ? ", " : "") + R"({"id": ")" + id +
        R"(", "date": "2026-01-02", "model_type": "reversal", "direction": "short", "images": [{"filename": "p.png", "data": ")" +
        data + R"("}]})";
  }
  return doc + "]}";
}

// Ctrl+C while an import is still working ends the program within a second;
// the import's open transaction is rolled back, so the next start serves
// the journal as it was before the import, and the upload it left in the
// data folder is gone.
TEST(Shell, CtrlCDuringALongImportEndsAtOnceAndTheNextStartServesTheJournalWhole) {
  const std::string document = slow_import_document();
  RealProgram first({"--browser"});
  int port = first.wait_for_banner();
  ASSERT_GT(port, 0) << first.err();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  httplib::Headers headers = {{"Origin", origin}};
  httplib::Client client("127.0.0.1", port);
  // This trade is committed before the import begins; it is the one record that must still be
  // there after the rollback.
  auto saved = client.Post("/api/trades", headers,
                           httplib::MultipartFormDataItems{{"date", "2026-03-04", "", ""}, {"notes", "kept", "", ""}});
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 201);

  // The import blocks its caller until it is answered, so it gets its own thread and client while
  // this thread watches the folder. The long read timeout keeps the client from giving up first.
  auto import = std::async(std::launch::async, [&] {
    httplib::Client importer("127.0.0.1", port);
    importer.set_read_timeout(60, 0);
    return importer.Post(
        "/api/import", headers,
        httplib::MultipartFormDataItems{{"file", document, "backup.kovra", "application/octet-stream"}});
  });
  // The import is under way once its first pictures are stored.
  const fs::path uploads = first.program_dir() / "data" / "uploads";
  auto count = [&] { return std::distance(fs::directory_iterator(uploads), fs::directory_iterator{}); };
  // The folder already holds keep.png, so a count of 4 means that at least three new files have
  // been stored.
  for (auto deadline = Clock::now() + 30s; count() < 4 && Clock::now() < deadline;) std::this_thread::sleep_for(5ms);
  ASSERT_GE(count(), 4) << "the import never started storing pictures";
  // A timeout from a zero wait means the request is still unanswered, so the interrupt really
  // lands in the middle of the import.
  ASSERT_EQ(import.wait_for(0s), std::future_status::timeout) << "the import ended too soon; the fixture is too small";

  auto interrupted = Clock::now();
  EXPECT_EQ(first.interrupt(), 0);
  EXPECT_LT(Clock::now() - interrupted, 1s);
  // The result is false when the connection ended without a response, which is what a client of
  // the stopped program must see.
  auto reply = import.get();
  EXPECT_FALSE(reply) << "the interrupted import was answered";

  // The first program has exited, so its folder can be copied in a settled state. The copy
  // replaces the sample data, and the second start has to recover from exactly what the first
  // left.
  RealProgram second({"--browser"}, [&](const fs::path& program) {
    fs::remove_all(program / "data");
    fs::copy(first.program_dir() / "data", program / "data", fs::copy_options::recursive);
  });
  int next_port = second.wait_for_banner();
  ASSERT_GT(next_port, 0) << second.err();
  httplib::Client next("127.0.0.1", next_port);
  auto trades = next.Get("/api/trades");
  ASSERT_TRUE(trades);
  ASSERT_EQ(trades->status, 200);
  Json listed = parse_json(trades->body);
  ASSERT_EQ(listed.size(), 1u) << trades->body.substr(0, 300);
  EXPECT_EQ(listed[0]["notes"], "kept");
  EXPECT_EQ(next.Get("/")->status, 200);
  for (const auto& entry : fs::directory_iterator(second.program_dir() / "data"))
    EXPECT_EQ(entry.path().filename().string().find(".upload.tmp"), std::string::npos) << entry.path();
  EXPECT_EQ(second.interrupt(), 0);
}

TEST(Shell, AFailedDatabaseStartEndsBeforeAnyPortIsChosen) {
  // A folder where the database file belongs cannot be opened as a database.
  RealProgram app({"--browser"},
                  [](const fs::path& program) { fs::create_directories(program / "data" / "trades.db"); });
  int status = app.wait_exit();
  EXPECT_NE(status, 0);
  // wait_exit gives -1 for a signal or a timeout, so this line requires the program to have ended
  // by itself, and the one above requires an error status.
  EXPECT_NE(status, -1);
  EXPECT_EQ(app.out(), "");
  EXPECT_NE(app.err().find("could not start"), std::string::npos) << app.err();
  EXPECT_FALSE(fs::exists(app.opened_file()));
}

}  // namespace
}  // namespace kovra::test

namespace kovra::test {
namespace {

// A second program started on the data folder of a running one, through a
// program folder whose data/ leads to the first one's.
void share_data_of(const RealProgram& first, const fs::path& program) {
  // Only this program's own sample data is deleted. A link cannot be created while the folder
  // still exists, so the removal has to come first.
  fs::remove_all(program / "data");
  fs::create_directory_symlink(first.program_dir() / "data", program / "data");
}

// Counts occurrences, not lines, so text found twice on one line counts as two. Searching for a
// newline gives the number of complete lines.
int lines_containing(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DataFolder, ASecondStartOnTheSameFolderBringsTheFirstForwardAndEndsWithZero) {
  RealProgram first({"--browser"});
  int port = first.wait_for_banner();
  ASSERT_GT(port, 0) << first.err();
  // The first program's own opening must be recorded before the second starts; otherwise the line
  // caused by the second start could not be told from it.
  for (auto deadline = Clock::now() + 8s; Clock::now() < deadline && !fs::exists(first.opened_file());)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(read_file(first.opened_file()), page_url(port) + "\n");
  std::string log_before = read_file(first.program_dir() / "data" / "kovra.log");

  RealProgram second({"--browser"}, [&](const fs::path& program) { share_data_of(first, program); });
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_EQ(second.out(), "Kovra Journal is already running at " + page_url(port) + "\n");
  // The first program opened its page again; the second touched nothing.
  for (auto deadline = Clock::now() + 5s;
       Clock::now() < deadline && lines_containing(read_file(first.opened_file()), "\n") < 2;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(first.opened_file()), page_url(port) + "\n" + page_url(port) + "\n");
  // Each RealProgram has its own fake browser and record, so a missing file here shows that the
  // second program left the opening to the first.
  EXPECT_FALSE(fs::exists(second.opened_file()));
  EXPECT_EQ(read_file(first.program_dir() / "data" / "kovra.log"), log_before);

  // Another folder runs beside it.
  RealProgram other({"--browser"});
  int other_port = other.wait_for_banner();
  ASSERT_GT(other_port, 0) << other.err();
  EXPECT_NE(other_port, port);
  httplib::Client client("127.0.0.1", other_port);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // A crash releases the folder: the next start runs.
  first.kill_hard();
  // The killed program had no chance to clean up, so this start succeeds only if whatever it left
  // in the folder does not count as a running program.
  RealProgram after({"--browser"}, [&](const fs::path& program) { share_data_of(first, program); });
  EXPECT_GT(after.wait_for_banner(), 0) << after.err();
  EXPECT_EQ(after.interrupt(), 0);
  EXPECT_EQ(other.interrupt(), 0);
}

TEST(DataFolder, AStartMakesAnOpenJournalPrivateAndSaysSoOnce) {
  const fs::path added[] = {"trades.db", "kovra.log.1", "uploads/keep.png",
                            "backups/kovra_backup_20260101_000000.kovra"};
  auto open_up = [&](const fs::path& program) {
    for (const auto& name : added) {
      // Only missing files are created, empty; the picture and the backup keep their contents and
      // just get the wider permissions.
      if (!fs::exists(program / "data" / name)) write_file(program / "data" / name, "");
      fs::permissions(program / "data" / name,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    fs::remove(program / "data" / "trades.db");  // a real journal is made by the start
    // The empty name stands for data/ itself, so the folder and both subfolders are opened to
    // everyone before the start.
    for (const char* dir : {"", "uploads", "backups"}) fs::permissions(program / "data" / dir, fs::perms::all);
  };
  RealProgram app({"--browser"}, open_up);
  ASSERT_GT(app.wait_for_banner(), 0) << app.err();
  EXPECT_EQ(app.interrupt(), 0);
  std::string log = read_file(app.program_dir() / "data" / "kovra.log");
  EXPECT_EQ(lines_containing(log, "Made the data folder private"), 1) << log;
  for (const auto& entry : fs::recursive_directory_iterator(app.program_dir() / "data")) {
    auto mode = entry.status().permissions();
    auto want = entry.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(mode, want) << entry.path();
  }
}

// kill -9 while an import stores its pictures leaves its upload and its
// picture spool in data/; the next start removes them, with the other
// temporary files that cut-off exports and backups leave, and says so.
TEST(DataFolder, AStartAfterAKilledImportRemovesTheLeftovers) {
  const std::string document = slow_import_document();
  RealProgram first({"--browser"});
  int port = first.wait_for_banner();
  ASSERT_GT(port, 0) << first.err();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  auto import = std::async(std::launch::async, [&] {
    httplib::Client importer("127.0.0.1", port);
    importer.set_read_timeout(60, 0);
    return importer.Post(
        "/api/import", httplib::Headers{{"Origin", origin}},
        httplib::MultipartFormDataItems{{"file", document, "backup.kovra", "application/octet-stream"}});
  });
  const fs::path data = first.program_dir() / "data";
  auto leftovers = [](const fs::path& dir) {
    std::vector<std::string> names;
    // extension() returns only the part from the last dot, so a name such as
    // kovra_export.kovra.0f.tmp counts as well.
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
    return names;
  };
  auto count = [&] { return std::distance(fs::directory_iterator(data / "uploads"), fs::directory_iterator{}); };
  for (auto deadline = Clock::now() + 30s; count() < 4 && Clock::now() < deadline;) std::this_thread::sleep_for(5ms);
  ASSERT_GE(count(), 4) << "the import never started storing pictures";
  first.kill_hard();
  import.get();
  // Read after the kill, when nothing can add or remove files any more; the names are kept to be
  // looked up in the log at the end.
  auto cut_off = leftovers(data);
  ASSERT_EQ(cut_off.size(), 2u) << "an upload and a picture spool";
  // These three stand in for cut-off exports and backups. With the two files from the killed
  // import they make the five removals expected in the log.
  write_file(data / "kovra_export.kovra.0f.tmp", "{");
  write_file(data / "backups" / "kovra_backup_20260102_000000.kovra.tmp", "{");
  write_file(data / "backups" / "latest.kovra.tmp", "{");

  // The second program works on the first one's folder through a link, so its effects can be
  // checked under the path already held in data.
  RealProgram second({"--browser"}, [&](const fs::path& program) { share_data_of(first, program); });
  ASSERT_GT(second.wait_for_banner(), 0) << second.err();
  EXPECT_EQ(second.interrupt(), 0);
  EXPECT_TRUE(leftovers(data).empty());
  EXPECT_TRUE(leftovers(data / "backups").empty());
  std::string log = read_file(data / "kovra.log");
  EXPECT_EQ(lines_containing(log, "left by a request that was cut off"), 5) << log;
  for (const auto& name : cut_off) EXPECT_NE(log.find(name), std::string::npos) << name;
}

// After saves, an upload, a backup and an export, nothing in data/ is open
// to other users.
TEST(DataFolder, EveryFileTheJournalWritesIsTheUsersAlone) {
  TestApp app;
  auto client = app.client();
  static const bool started = VIPS_INIT("kovra-shell-test") == 0;
  ASSERT_TRUE(started);
  void* buffer = nullptr;
  size_t length = 0;
  vips::VImage::black(8, 8).write_to_buffer(".png", &buffer, &length);
  std::string png(static_cast<const char*>(buffer), length);
  g_free(buffer);
  auto saved = client.Post("/api/trades", httplib::MultipartFormDataItems{{"date", "2026-03-04", "", ""},
                                                                          {"images", png, "p.png", "image/png"}});
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 201) << saved->body;
  ASSERT_EQ(client.Put("/api/days/2026-03-04", R"({"plan": "p"})", "application/json")->status, 200);
  ASSERT_TRUE(app.wait_backups(1));
  auto exported = client.Get("/api/export");
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->status, 200);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app.ctx().data_dir)) {
    auto mode = entry.status().permissions();
    if (entry.is_directory()) {
      EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
    } else {
      ++files;
      // Only the group and other bits are tested, so a file passes whatever rights its owner has
      // on it.
      EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << entry.path();
    }
  }
  // The lower bound keeps the test from passing on a nearly empty folder, where the loop would
  // have had little to check.
  EXPECT_GE(files, 6) << "journal, WAL, shared memory, log, picture, thumbnail, backups";
}

}  // namespace
}  // namespace kovra::test
