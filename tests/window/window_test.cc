// The real program in window mode on a virtual display with a window
// manager: the window, the page inside it, closing it, and the fallbacks to
// the browser. Each test runs its own Xvfb (which picks a free display
// itself) and copies the built program into a temporary program directory;
// the program takes the first free port of 5000-5019, so a few busy ports
// do no harm.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path BUILD = KOVRA_BINARY_DIR;
const fs::path ARTIFACTS = fs::path(KOVRA_SOURCE_DIR) / "test-artifacts" / "window";

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process with its own environment, output to files; killed and
// reaped when it goes out of scope.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
        const fs::path& err, int keep_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once the child ended within the time; nothing otherwise.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
      int status = 0;
      pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }
  void signal(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// A virtual display with a window manager, and a program directory holding
// a copy of the built program, for one run of kovra.
class WindowMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed; window tests need it (and openbox, wmctrl, xdotool)";
    ASSERT_TRUE(on_path("openbox") && on_path("wmctrl") && on_path("xdotool")) << "openbox, wmctrl, xdotool needed";
    dir_ = temp_.path();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
        std::vector<std::string>{"PATH=" + std::string(getenv("PATH"))}, dir_ / "xvfb.out", dir_ / "xvfb.err", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << read_file(dir_ / "xvfb.err");
    display_ = ":" + number;
    // A busy machine can take many seconds to bring the window manager up;
    // the wait ends as soon as it answers. One that never answered on a
    // loaded machine is started once more before the test gives up.
    auto wm_answers = [&] {
      return eventually([&] { return run_output(x("wmctrl -m")).find("Openbox") != std::string::npos; }, 30s);
    };
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox"}, x_env(), dir_ / "wm.out", dir_ / "wm.err");
    if (!wm_answers()) {
      auto ended = wm_->wait(0ms);
      std::fprintf(stderr, "openbox did not answer (%s); starting it again\n",
                   ended ? ("ended with " + std::to_string(*ended)).c_str() : "still running");
      wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox"}, x_env(), dir_ / "wm.out", dir_ / "wm.err");
      ASSERT_TRUE(wm_answers()) << "openbox did not come up: " << read_file(dir_ / "wm.err");
    }

    program_ = dir_ / "program";
    fs::create_directories(program_);
    fs::copy_file(BUILD / "kovra", program_ / "kovra");
    if (fs::exists(BUILD / "kovra_window.so")) fs::copy_file(BUILD / "kovra_window.so", program_ / "kovra_window.so");
    if (fs::exists(BUILD / "kovra_images.so")) fs::copy_file(BUILD / "kovra_images.so", program_ / "kovra_images.so");
    fs::copy(BUILD / "templates", program_ / "templates", fs::copy_options::recursive);
    fs::copy(BUILD / "static", program_ / "static", fs::copy_options::recursive);

    // xdg-open stand-in: records the URL it was asked to open.
    fs::create_directories(dir_ / "bin");
    write_file(dir_ / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + (dir_ / "opened.txt").string() + "'\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }

  std::vector<std::string> x_env(bool with_display = true) const {
    std::vector<std::string> env = {"PATH=" + (dir_ / "bin").string() + ":" + std::string(getenv("PATH")),
                                    "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(), "LANG=C.UTF-8"};
    if (with_display) env.push_back("DISPLAY=" + display_);
    if (const char* asan = getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    return env;
  }
  std::string x(const std::string& command) const { return "DISPLAY=" + display_ + " " + command + " 2>/dev/null"; }

  std::unique_ptr<Child> start_kovra(bool with_display = true) {
    auto child = std::make_unique<Child>(std::vector<std::string>{(program_ / "kovra").string()}, x_env(with_display),
                                         dir_ / "kovra.out", dir_ / "kovra.err");
    EXPECT_TRUE(child->started());
    return child;
  }

  bool window_shown() const { return run_output(x("wmctrl -l")).find("Kovra Journal") != std::string::npos; }
  std::string window_id() const {
    std::string out = run_output(x("xdotool search --name '^Kovra Journal$'"));
    return out.substr(0, out.find('\n'));
  }
  std::string geometry(const std::string& id) const {
    std::smatch m;
    std::string out = run_output(x("xdotool getwindowgeometry " + id));
    return std::regex_search(out, m, std::regex("Geometry: (\\d+x\\d+)")) ? m[1].str() : out;
  }
  std::string log() const { return read_file(program_ / "data" / "kovra.log"); }
  std::string out() const { return read_file(dir_ / "kovra.out"); }
  void screenshot(const std::string& name) const {
    fs::create_directories(ARTIFACTS);
    std::system(x("import -window root '" + (ARTIFACTS / name).string() + "'").c_str());
  }

  // Browser mode after a fallback: one WARNING, the banner with the URL of
  // a port in range, the default browser opened on it, the page served.
  void expect_browser_fallback(Child& kovra) {
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "opened.txt"); }, 10s)) << out() << log();
    std::string url = read_file(dir_ / "opened.txt");
    url = url.substr(0, url.find('\n'));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(url, m, std::regex("http://127\\.0\\.0\\.1:(50(0\\d|1\\d))"))) << url;
    EXPECT_NE(out().find("Running at: " + url), std::string::npos) << out();
    EXPECT_NE(out().find("Kovra Journal v1.0.0"), std::string::npos) << out();
    std::string records = log();
    size_t warning = records.find("[WARNING] kovra: ");
    ASSERT_NE(warning, std::string::npos) << records;
    EXPECT_NE(records.find("unavailable", warning), std::string::npos) << records;
    EXPECT_EQ(records.find("[WARNING]", warning + 1), std::string::npos) << records;
    EXPECT_EQ(records.find("[ERROR]"), std::string::npos) << records;
    httplib::Client client("127.0.0.1", std::stoi(m[1].str()));
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_FALSE(window_shown());
    kovra.signal(SIGINT);  // Ctrl+C
    EXPECT_EQ(kovra.wait(10s), 0);
  }

  // Adds a script of the test to the program's page, as a file of its own.
  void add_script(const std::string& code) {
    write_file(program_ / "static" / "window-test.js", code + "\n");
    std::string page = read_file(program_ / "templates" / "index.html");
    size_t end = page.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    page.insert(end, "<script src=\"/static/window-test.js\"></script>\n");
    write_file(program_ / "templates" / "index.html", page);
  }

  TempDir temp_;
  fs::path dir_, program_;
  std::string display_;
  std::unique_ptr<Child> xvfb_, wm_;
};

TEST_F(WindowMode, ShowsThePageInAWindowAndEndsWhenItIsClosed) {
  ASSERT_TRUE(fs::exists(program_ / "kovra_window.so")) << "the window module was not built";
  // The page is the real one, plus one script line that proves it ran in
  // the window and reached the server through the guard: it creates an
  // account, as the page itself would. The policy runs scripts from the
  // program's files only, so the line is a file of its own.
  add_script(
      "fetch('/api/accounts',{method:'POST',headers:{'Content-Type':'application/json'},"
      "body:JSON.stringify({name:'Seen in the window'})})");

  auto kovra = start_kovra();
  ASSERT_TRUE(eventually([&] { return window_shown(); }, 20s)) << read_file(dir_ / "kovra.err") << log();
  std::string id = window_id();
  EXPECT_EQ(geometry(id), "1440x900");
  // The window carries the program's icon at the sizes the build rendered
  // (GDK leaves out what does not fit one X request, 256 px here), and the
  // class the desktop entry names as StartupWMClass.
  std::string icon = run_output(x("xprop -id " + id + " _NET_WM_ICON"));
  std::set<std::string> sizes;
  static const std::regex icon_size("Icon \\((\\d+) x (\\d+)\\)");
  for (std::sregex_iterator it(icon.begin(), icon.end(), icon_size), end; it != end; ++it)
    sizes.insert((*it)[1].str() + "x" + (*it)[2].str());
  EXPECT_TRUE(sizes.contains("16x16") && sizes.contains("48x48") && sizes.contains("128x128")) << [&] {
    std::string all;
    for (const auto& s : sizes) all += s + " ";
    return all;
  }();
  EXPECT_NE(run_output(x("xprop -id " + id + " WM_CLASS")).find("\"kovra-journal\", \"kovra-journal\""),
            std::string::npos)
      << run_output(x("xprop -id " + id + " WM_CLASS"));
  fs::path db = program_ / "data" / "trades.db";
  EXPECT_TRUE(eventually(
      [&] {
        auto conn = get_db(db);
        return conn.execAndGet("SELECT COUNT(*) FROM accounts WHERE name = 'Seen in the window'").getInt() == 1;
      },
      20s))
      << "the page did not run in the window";
  std::this_thread::sleep_for(1s);  // let the page finish drawing
  screenshot("window.png");

  // The user cannot shrink it below its minimum size.
  std::system(x("xdotool windowsize " + id + " 600 400").c_str());
  std::this_thread::sleep_for(500ms);
  std::smatch size;
  std::string shrunk = geometry(id);
  ASSERT_TRUE(std::regex_match(shrunk, size, std::regex("(\\d+)x(\\d+)"))) << shrunk;
  EXPECT_GE(std::stoi(size[1]), 1024) << shrunk;
  EXPECT_GE(std::stoi(size[2]), 640) << shrunk;

  EXPECT_EQ(out().find("Running at"), std::string::npos) << "no banner in window mode";
  EXPECT_FALSE(fs::exists(dir_ / "opened.txt")) << "no browser in window mode";
  std::system(x("wmctrl -c 'Kovra Journal'").c_str());
  EXPECT_EQ(kovra->wait(5s), 0);
  EXPECT_EQ(log().find("[ERROR]"), std::string::npos) << log();
  EXPECT_EQ(log().find("[WARNING]"), std::string::npos) << log();
}

// "Download export" in the window asks where to save through a file
// chooser, writes the export there and says where it went. The page gets
// one script line that presses the button once the page is up.
TEST_F(WindowMode, DownloadAsksWhereToSaveAndSaysWhereTheFileWent) {
  ASSERT_TRUE(fs::exists(program_ / "kovra_window.so")) << "the window module was not built";
  add_script("addEventListener('load',()=>setTimeout(()=>document.getElementById('export-link').click(),500))");

  auto kovra = start_kovra();
  ASSERT_TRUE(eventually([&] { return window_shown(); }, 20s)) << read_file(dir_ / "kovra.err") << log();
  auto chooser = [&] {
    std::string out = run_output(x("xdotool search --name '^Save the file$'"));
    return out.substr(0, out.find('\n'));
  };
  ASSERT_TRUE(eventually([&] { return !chooser().empty(); }, 20s)) << "no file chooser: " << run_output(x("wmctrl -l"));
  std::this_thread::sleep_for(500ms);
  screenshot("download-chooser.png");
  // The chooser's name field holds the page's file name; a full path typed
  // over it chooses the folder too.
  fs::path target = dir_ / "saved" / "journal.kovra";
  fs::create_directories(target.parent_path());
  std::system(x("xdotool windowactivate --sync " + chooser()).c_str());
  std::system(x("xdotool key --clearmodifiers ctrl+a").c_str());
  std::system(x("xdotool type --delay 5 '" + target.string() + "'").c_str());
  std::system(x("xdotool key Return").c_str());
  ASSERT_TRUE(eventually([&] { return fs::exists(target) && fs::file_size(target) > 0; }, 20s)) << "nothing saved";
  EXPECT_TRUE(eventually([&] { return chooser().empty(); }, 10s));
  EXPECT_NE(read_file(target).find("\"app\": \"Kovra Journal\""), std::string::npos)
      << read_file(target).substr(0, 200);
  // Then the window tells where the file went, in a message of its own.
  std::this_thread::sleep_for(700ms);
  screenshot("download-saved.png");
  std::system(x("xdotool key Return").c_str());
  std::system(x("wmctrl -c 'Kovra Journal'").c_str());
  EXPECT_EQ(kovra->wait(10s), 0);
  EXPECT_FALSE(fs::exists(dir_ / "kovra_export.kovra")) << "saved to the home folder without asking";
}

TEST_F(WindowMode, WithoutADisplayFallsBackToTheBrowser) {
  auto kovra = start_kovra(false);
  expect_browser_fallback(*kovra);
}

TEST_F(WindowMode, WithoutTheWindowModuleFallsBackToTheBrowser) {
  fs::remove(program_ / "kovra_window.so");
  auto kovra = start_kovra();
  expect_browser_fallback(*kovra);
}

TEST_F(WindowMode, MissingPageEndsWithoutAWindowAfterTheWait) {
  fs::remove(program_ / "templates" / "index.html");
  auto start = Clock::now();
  auto kovra = start_kovra();
  auto status = kovra->wait(20s);
  auto waited = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(status) << "still running after 20 s";
  EXPECT_EQ(*status, 0);
  EXPECT_GE(waited, 10.0);
  EXPECT_LT(waited, 13.0);
  EXPECT_NE(log().find("[ERROR] kovra: Web server did not start in time"), std::string::npos) << log();
  EXPECT_FALSE(window_shown());
  EXPECT_EQ(out().find("Running at"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "opened.txt"));
}

}  // namespace
}  // namespace kovra::test

namespace kovra::test {
namespace {

// A second start on the same folder raises the first program's window,
// minimized or behind another, and ends with status 0 and no second window.
TEST_F(WindowMode, ASecondStartRaisesTheFirstWindow) {
  ASSERT_TRUE(fs::exists(program_ / "kovra_window.so")) << "the window module was not built";
  auto kovra = start_kovra();
  ASSERT_TRUE(eventually([&] { return window_shown(); }, 20s)) << read_file(dir_ / "kovra.err") << log();
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  std::system(x("xdotool windowminimize --sync " + id).c_str());
  ASSERT_TRUE(eventually([&] { return run_output(x("xdotool getactivewindow")).find(id) == std::string::npos; }, 10s));

  Child second({(program_ / "kovra").string()}, x_env(), dir_ / "second.out", dir_ / "second.err");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(20s), 0) << read_file(dir_ / "second.err");
  EXPECT_NE(read_file(dir_ / "second.out").find("Kovra Journal is already running at http://127.0.0.1:"),
            std::string::npos)
      << read_file(dir_ / "second.out");
  EXPECT_TRUE(eventually([&] { return run_output(x("xdotool getactivewindow")).find(id) != std::string::npos; }, 10s))
      << "the first window was not raised";
  std::string windows = run_output(x("wmctrl -l"));
  size_t first = windows.find("Kovra Journal");
  EXPECT_EQ(windows.find("Kovra Journal", first + 1), std::string::npos) << windows;
  std::system(x("wmctrl -c 'Kovra Journal'").c_str());
  EXPECT_EQ(kovra->wait(5s), 0);
}

}  // namespace
}  // namespace kovra::test
