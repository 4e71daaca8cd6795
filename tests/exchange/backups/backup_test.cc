// Background backups: folding signals, file names, latest.kovra, pruning and
// what survives failures and a killed process.
#include "exchange/backups/backups.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "exchange/exchange.h"
#include "shell/shell.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra {
namespace {
// Set while a test plays a file system that refuses hard links.
std::atomic<bool> refuse_links{false};
}  // namespace
}  // namespace kovra

// This program's link() stands in for the C library's, so that a test can
// make it fail as FAT and some network shares make it fail (EPERM).
extern "C" int link(const char* from, const char* to) noexcept {
  if (kovra::refuse_links) {
    errno = EPERM;
    return -1;
  }
  static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "link"));
  return real(from, to);
}

namespace kovra {
namespace {
namespace fs = std::filesystem;
using test::TestApp;
using namespace std::chrono_literals;

void sql(const Ctx& ctx, const std::string& text) {
  auto db = get_db(ctx.db_path);
  db.exec(text);
}

// A change made the way the page makes it.
void create_account(const TestApp& app, const std::string& name) {
  auto res = app.client().Post("/api/accounts", Json{{"name", name}}.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201) << res->body;
}

// One trade whose images add up to `bytes`, so that a backup takes a while.
void add_large_trade(const Ctx& ctx, size_t bytes, int images = 4) {
  sql(ctx, "INSERT INTO trades (id, date, model_type, direction) VALUES ('big', '2025-01-01', 'reversal', 'long')");
  std::string content(bytes / images, '\x5a');
  for (int i = 0; i < images; ++i) {
    fs::path file = ctx.uploads_dir / ("big" + std::to_string(i) + ".png");
    test::write_file(file, content);
    sql(ctx, "INSERT INTO trade_images (id, trade_id, filename, filepath, sort_order) VALUES ('i" + std::to_string(i) +
                 "', 'big', 'f.png', '" + file.string() + "', " + std::to_string(i) + ")");
  }
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::set<std::string> backup_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& n : names_in(dir))
    if (n.starts_with("kovra_backup_") && n.ends_with(".kovra")) names.insert(n);
  return names;
}

bool any_tmp(const fs::path& dir, std::uintmax_t at_least = 0) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.path().string().ends_with(".tmp")) continue;
    if (at_least == 0 || fs::file_size(e.path(), ec) >= at_least) return true;
  }
  return false;
}

std::string log_text(const TestApp& app) { return test::read_file(app.ctx().data_dir / "kovra.log"); }

// Strict check that a file is one complete document, as the import reads it.
bool is_complete_document(const fs::path& file) {
  std::string text = test::read_file(file);
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
  return !doc.HasParseError() && doc.IsObject() && doc.HasMember("trades") &&
         doc["trade_count"].GetInt64() == static_cast<std::int64_t>(doc["trades"].Size());
}

// The account names of a backup, read with the import's reader (large
// documents parse quickly with it).
std::vector<std::string> account_names(const fs::path& file) {
  std::string text = test::read_file(file);
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str(), text.size());
  std::vector<std::string> names;
  if (doc.HasParseError() || !doc.IsObject()) return names;
  for (const auto& a : doc["accounts"].GetArray()) names.emplace_back(a["name"].GetString());
  return names;
}

TEST(Backups, NothingIsWrittenWithoutAChange) {
  TestApp app;
  auto client = app.client();
  const char* reads[] = {"/",
                         "/static/js/main.js",
                         "/api/accounts",
                         "/api/session-today",
                         "/api/trades",
                         "/api/tags",
                         "/api/account",
                         "/api/calendar",
                         "/api/stats",
                         "/api/model-equity",
                         "/api/kovra-score",
                         "/api/export",
                         "/api/images/00000000-0000-4000-8000-000000000000/full"};
  for (const char* path : reads) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_NE(res->status, 500) << path;
  }
  Json accounts = test::parse_json(client.Get("/api/accounts")->body);
  std::string id = accounts.is_array() ? accounts[0]["id"] : accounts["accounts"][0]["id"];
  ASSERT_TRUE(client.Post("/api/accounts/" + id + "/activate"));
  EXPECT_TRUE(app.wait_backups_idle());
  EXPECT_EQ(app.backups_done(), 0u);
  EXPECT_TRUE(fs::is_empty(app.ctx().backups_dir));
}

// Ten changes while one backup is being written give exactly one more backup,
// and that one holds all ten.
TEST(Backups, BurstDuringABackupFoldsIntoOneMore) {
  // The first backup must outlast the ten changes; a faster machine gets a
  // larger journal.
  for (size_t megabytes = 32; megabytes <= 512; megabytes *= 2) {
    TestApp app;
    add_large_trade(app.ctx(), megabytes << 20);
    create_account(app, "first");
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!any_tmp(app.ctx().backups_dir) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 10; ++i) create_account(app, "burst " + std::to_string(i));
    if (app.backups_done() != 0) {
      ASSERT_TRUE(app.wait_backups(2, 60000));  // let this app finish before the next one
      continue;
    }
    ASSERT_TRUE(app.wait_backups(2, 60000));
    ASSERT_TRUE(app.wait_backups_idle(60000));
    EXPECT_EQ(app.backups_done(), 2u);
    auto names = account_names(app.ctx().backups_dir / "latest.kovra");
    EXPECT_EQ(names.size(), 12u);
    for (int i = 0; i < 10; ++i)
      EXPECT_NE(std::find(names.begin(), names.end(), "burst " + std::to_string(i)), names.end()) << i;
    EXPECT_FALSE(any_tmp(app.ctx().backups_dir));
    return;
  }
  FAIL() << "every first backup ended before the ten changes were made";
}

// Backups of the same second share one name; the later one is kept.
TEST(Backups, SameSecondKeepsTheLaterDocument) {
  TestApp app;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Start just after a second begins, so that both backups fit in it.
    while (std::chrono::system_clock::now().time_since_epoch() % 1s > 100ms) std::this_thread::sleep_for(1ms);
    std::uint64_t done = app.backups_done();
    create_account(app, "a" + std::to_string(attempt));
    ASSERT_TRUE(app.wait_backups(done + 1));
    std::string first = test::parse_json(test::read_file(app.ctx().backups_dir / "latest.kovra"))["exported_at"];
    create_account(app, "b" + std::to_string(attempt));
    ASSERT_TRUE(app.wait_backups(done + 2));
    std::string later_text = test::read_file(app.ctx().backups_dir / "latest.kovra");
    std::string later = test::parse_json(later_text)["exported_at"];
    if (first.substr(0, 19) != later.substr(0, 19)) continue;
    std::string stamp = later.substr(0, 4) + later.substr(5, 2) + later.substr(8, 2) + "_" + later.substr(11, 2) +
                        later.substr(14, 2) + later.substr(17, 2);
    EXPECT_EQ(test::read_file(app.ctx().backups_dir / ("kovra_backup_" + stamp + ".kovra")), later_text);
    EXPECT_EQ(backup_names(app.ctx().backups_dir).size(), static_cast<size_t>(attempt + 1));
    return;
  }
  FAIL() << "no two backups landed in the same second";
}

TEST(Backups, PruningKeepsTheNewestTwenty) {
  struct Case {
    const char* name;
    int old_stamped;
    bool with_word;
    bool oldest_undeletable;
    size_t remaining;                      // backup names left, the new backup included
    const char* inside_oldest = "inside";  // what the undeletable oldest folder holds ("" for nothing)
  } cases[] = {
      {"twenty exist", 20, false, false, 20},
      {"user's word file counts", 19, true, false, 20},
      {"many beyond the limit", 25, false, false, 20},
      {"undeletable oldest still leaves the list", 20, false, true, 21},
      {"an empty folder is not a backup to delete", 20, false, true, 21, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    const fs::path dir = app.ctx().backups_dir;
    std::vector<std::string> old;
    for (int i = 0; i < c.old_stamped; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "kovra_backup_200001%02d_000000.kovra", i + 1);
      old.push_back(name);
      test::write_file(dir / name, "{}");
    }
    if (c.with_word) test::write_file(dir / "kovra_backup_word.kovra", "{}");
    if (c.oldest_undeletable) {
      fs::remove(dir / old[0]);
      fs::create_directories(*c.inside_oldest ? dir / old[0] / c.inside_oldest : dir / old[0]);
    }
    test::write_file(dir / "latest.kovra", "{}");
    test::write_file(dir / "kovra_backup_20000101_000000.kovra.tmp", "x");
    create_account(app, "change");
    ASSERT_TRUE(app.wait_backups(1));

    auto names = backup_names(dir);
    EXPECT_EQ(names.size(), c.remaining);
    if (c.with_word) {
      EXPECT_TRUE(names.count("kovra_backup_word.kovra"));
    }
    EXPECT_TRUE(names_in(dir).count("kovra_backup_20000101_000000.kovra.tmp"));
    // Whatever was deleted was oldest first.
    size_t deleted = c.old_stamped + c.with_word + 1 - names.size();
    for (size_t i = 0; i < old.size(); ++i) {
      bool kept = names.count(old[i]) > 0;
      EXPECT_EQ(kept, i >= deleted || (i == 0 && c.oldest_undeletable)) << old[i];
    }
    std::string log = log_text(app);
    EXPECT_EQ(log.find("could not prune old backup " + old[0] + ": ") != std::string::npos, c.oldest_undeletable);
    EXPECT_TRUE(is_complete_document(dir / "latest.kovra"));
  }
}

TEST(Backups, FailingLatestCopyIsWorkedAround) {
  TestApp app;
  const fs::path dir = app.ctx().backups_dir;
  fs::create_directories(dir / "latest.kovra" / "blocker");
  for (int i = 0; i < 20; ++i)
    test::write_file(
        dir / ("kovra_backup_1999010" + std::to_string(i % 10) + "_00000" + std::to_string(i / 10) + ".kovra"), "{}");
  create_account(app, "change");
  ASSERT_TRUE(app.wait_backups(1));
  EXPECT_NE(log_text(app).find("[WARNING] kovra: latest.kovra update failed: "), std::string::npos);
  auto names = backup_names(dir);
  EXPECT_EQ(names.size(), 20u);
  ASSERT_TRUE(is_complete_document(dir / *names.rbegin()));
  EXPECT_FALSE(fs::exists(dir / "latest.kovra.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "latest.kovra"));
}

// latest.kovra is the newest backup under a second name, or a copy of it
// where links are refused; either way it stays a complete document when
// pruning takes the time-stamped name away. Twenty files of the user's, named
// after the time stamps, make pruning delete the new backup at once.
TEST(Backups, LatestIsTheNewestBackupLinkedOrCopied) {
  for (bool links_refused : {false, true}) {
    SCOPED_TRACE(links_refused ? "links refused" : "links allowed");
    TestApp app;
    const fs::path dir = app.ctx().backups_dir;
    refuse_links = links_refused;
    create_account(app, "first");
    ASSERT_TRUE(app.wait_backups(1));
    const auto names = backup_names(dir);
    ASSERT_EQ(names.size(), 1u);
    const fs::path newest = dir / *names.begin();
    EXPECT_EQ(test::read_file(dir / "latest.kovra"), test::read_file(newest));
    EXPECT_EQ(fs::equivalent(dir / "latest.kovra", newest), !links_refused);
    EXPECT_EQ(fs::hard_link_count(dir / "latest.kovra"), links_refused ? 1u : 2u);

    for (int i = 0; i < MAX_BACKUPS; ++i)
      test::write_file(dir / ("kovra_backup_word" + std::to_string(i) + ".kovra"), "{}");
    create_account(app, "second");
    ASSERT_TRUE(app.wait_backups(2));
    refuse_links = false;
    EXPECT_EQ(backup_names(dir).size(), static_cast<std::size_t>(MAX_BACKUPS));
    EXPECT_FALSE(fs::exists(newest));
    EXPECT_TRUE(is_complete_document(dir / "latest.kovra"));
    EXPECT_EQ(account_names(dir / "latest.kovra").size(), 3u);
    EXPECT_EQ(fs::hard_link_count(dir / "latest.kovra"), 1u);
    EXPECT_FALSE(any_tmp(dir));
    EXPECT_EQ(log_text(app).find("WARNING"), std::string::npos) << log_text(app);
  }
}

TEST(Backups, VanishedFolderIsMadeAgain) {
  TestApp app;
  const fs::path dir = app.ctx().backups_dir;
  fs::remove_all(dir);
  create_account(app, "one");
  ASSERT_TRUE(app.wait_backups(1));
  EXPECT_EQ(backup_names(dir).size(), 1u);
  EXPECT_TRUE(is_complete_document(dir / "latest.kovra"));

  // A file where the folder belongs cannot be replaced: that backup fails
  // with its ERROR, and the thread goes on with the next change.
  fs::remove_all(dir);
  test::write_file(dir, "not a folder");
  create_account(app, "two");
  ASSERT_TRUE(app.wait_backups(2));
  EXPECT_NE(log_text(app).find("[ERROR] kovra: backup write failed: "), std::string::npos);
  fs::remove(dir);
  create_account(app, "three");
  ASSERT_TRUE(app.wait_backups(3));
  EXPECT_EQ(account_names(dir / "latest.kovra").size(), 4u);
}

// A backup that cannot be built changes nothing in the folder.
TEST(Backups, FailedBuildLeavesTheFolderAsItWas) {
  TestApp app;
  const fs::path dir = app.ctx().backups_dir;
  for (int i = 0; i < 21; ++i)
    test::write_file(dir / ("kovra_backup_2000" + std::to_string(1001 + i) + "_000000.kovra"), "{}");
  test::write_file(dir / "latest.kovra", "previous");
  // A regular file whose reading fails half-way into the document.
  sql(app.ctx(),
      "INSERT INTO trades (id, date, model_type, direction) VALUES ('t', '2025-01-01', 'reversal', 'long');"
      "INSERT INTO trade_images (id, trade_id, filename, filepath) VALUES ('bad', 't', 'x.png', "
      "'/proc/self/mem')");
  auto before = names_in(dir);
  create_account(app, "change");
  ASSERT_TRUE(app.wait_backups(1));
  EXPECT_NE(log_text(app).find("[ERROR] kovra: backup write failed: "), std::string::npos);
  EXPECT_EQ(names_in(dir), before);
  EXPECT_EQ(test::read_file(dir / "latest.kovra"), "previous");
}

// A process killed in the middle of a large backup leaves only complete
// documents under the final names.
TEST(Backups, KilledMidwayLeavesOnlyCompleteFiles) {
  test::TempDir program;
  Ctx ctx = make_ctx(program.path());
  init_db(ctx.db_path);
  add_large_trade(ctx, 48u << 20);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) write_one_backup(ctx);
  }
  // Kill once a complete backup exists and the next file is half-way written.
  auto until = std::chrono::steady_clock::now() + 30s;
  bool midway = false;
  while (!midway && std::chrono::steady_clock::now() < until) {
    midway = fs::exists(ctx.backups_dir / "latest.kovra") && any_tmp(ctx.backups_dir, 8u << 20);
    if (!midway) std::this_thread::sleep_for(1ms);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(midway);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(any_tmp(ctx.backups_dir));
  auto names = backup_names(ctx.backups_dir);
  EXPECT_FALSE(names.empty());
  names.insert("latest.kovra");
  for (const auto& name : names) EXPECT_TRUE(is_complete_document(ctx.backups_dir / name)) << name;
}

}  // namespace
}  // namespace kovra
