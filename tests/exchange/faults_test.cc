// The faults of a desktop program's disk: a full file system and a damaged
// journal file, each made real.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tmpfs of `bytes` mounted on a fresh folder; unmounted on destruction.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  fs::path path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Writes into `file` until the file system has no room left.
void fill_disk(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(1 << 16, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  std::string byte = "x";
  while (::write(fd, byte.data(), 1) > 0) {
  }
  ::close(fd);
}

Json health(const httplib::Client& client) {
  auto res = const_cast<httplib::Client&>(client).Get("/api/health");
  EXPECT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  return parse_json(res->body);
}

// Asks until the answer satisfies `done`, for at most ten seconds.
template <typename Done>
Json health_until(httplib::Client& client, Done done) {
  Json h;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    h = health(client);
    if (done(h)) break;
    std::this_thread::sleep_for(20ms);
  }
  return h;
}

httplib::MultipartFormDataItems trade(const std::string& notes) {
  return {{"date", "2026-03-04", "", ""}, {"pnl", "125.5", "", ""}, {"notes", notes, "", ""}};
}

TEST(Faults, AFullDiskAnswers507AndTheBackupIsRetriedUntilThereIsRoomAgain) {
  SmallDisk disk(6 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << std::strerror(errno);
  fs::path program = disk.path() / "app";
  fs::create_directories(program);
  TestApp app(program, true);
  app.ctx().backups->set_retry_interval(50ms);
  auto client = app.client();
  ASSERT_EQ(client.Post("/api/trades", trade("kept"))->status, 201);
  ASSERT_TRUE(app.wait_backups(1));
  const std::string listed = client.Get("/api/trades")->body;

  fill_disk(disk.path() / "filler");
  auto full = client.Post("/api/trades", trade(std::string(300000, 'n')));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 507);
  EXPECT_NE(full->get_header_value("Content-Type").find("application/json"), std::string::npos);
  EXPECT_EQ(parse_json(full->body).value("error", ""),
            "The disk is full: nothing was saved. Free some space on the disk and try again.");
  auto day = client.Put("/api/days/2026-03-04", Json{{"review", std::string(90000, 'r')}}.dump(), "application/json");
  EXPECT_EQ(day->status, 507);
  EXPECT_EQ(client.Get("/api/trades")->body, listed);

  // The backup of a change made before the disk filled fails, is shown,
  // and is tried again without another change once there is room.
  std::uint64_t done = app.backups_done();
  trigger_backup(app.ctx());
  ASSERT_TRUE(app.wait_backups(done + 1));
  Json failed = health(client);
  ASSERT_TRUE(failed["last_backup"].is_object()) << failed.dump();
  EXPECT_TRUE(failed["last_backup"]["failed"].get<bool>());
  EXPECT_NE(failed["last_backup"]["reason"].get<std::string>().find("the disk is full"), std::string::npos)
      << failed.dump();
  fs::remove(disk.path() / "filler");
  Json mended = health_until(client, [](const Json& h) { return !h["last_backup"]["failed"].get<bool>(); });
  EXPECT_FALSE(mended["last_backup"]["failed"].get<bool>()) << mended.dump();
  EXPECT_EQ(client.Get("/api/trades")->body, listed);
  // The failed attempts left nothing behind; the thread is idle now.
  for (const auto& entry : fs::directory_iterator(program / "data" / "backups"))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  EXPECT_EQ(client.Post("/api/trades", trade("after"))->status, 201);
}

// Overwrites the first page of the trades table with bytes that are no
// b-tree page, as a failing disk or a sync program cut off would.
void damage_trades_table(const fs::path& db_path) {
  int page = 0, page_size = 0;
  {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    page = db.execAndGet("SELECT rootpage FROM sqlite_master WHERE name = 'trades'").getInt();
    page_size = db.execAndGet("PRAGMA page_size").getInt();
  }
  int fd = ::open(db_path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string garbage(static_cast<size_t>(page_size), '\x5a');
  ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>(page - 1) * page_size),
            static_cast<ssize_t>(garbage.size()));
  ::close(fd);
}

TEST(Faults, ADamagedJournalIsFoundIsNotBackedUpAndIsRestoredFromTheNewestGoodBackup) {
  TestApp app;
  auto client = app.client();
  Json ok = health_until(client, [](const Json& h) { return h["checked"].get<bool>(); });
  EXPECT_EQ(ok["journal"], "ok");
  EXPECT_EQ(ok["detail"], "ok") << ok.dump();
  EXPECT_TRUE(ok["last_good_backup"].is_null());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client.Post("/api/trades", trade("t" + std::to_string(i)))->status, 201);
  // The newest backup holds the three trades once the backups that the
  // saves asked for are written.
  std::string good;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    Json listing = parse_json(client.Get("/api/backups")->body);
    for (const Json& b : listing["backups"])
      if (b["name"] != "latest.kovra") {
        if (b["trades"] == 3) good = b["name"].get<std::string>();
        break;
      }
    // latest.kovra is linked just after the time-stamped file is listed.
    if (!good.empty() && health(client)["last_good_backup"] == good &&
        fs::exists(app.ctx().backups_dir / "latest.kovra"))
      break;
    std::this_thread::sleep_for(10ms);
  }
  const std::string listed = client.Get("/api/trades")->body;
  ASSERT_EQ(good.rfind("kovra_backup_", 0), 0u);
  // The backups folder as it is: a damaged journal must neither add to it
  // nor prune it.
  auto backups = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app.ctx().backups_dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto before = backups();

  damage_trades_table(app.ctx().db_path);
  auto failed = client.Post("/api/trades", trade("lost"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  Json damaged = health_until(client, [](const Json& h) { return h["journal"] == "damaged"; });
  ASSERT_EQ(damaged["journal"], "damaged") << damaged.dump();
  EXPECT_NE(damaged["detail"].get<std::string>(), "ok");
  EXPECT_EQ(damaged["last_good_backup"], good);

  std::uint64_t done = app.backups_done();
  trigger_backup(app.ctx());
  ASSERT_TRUE(app.wait_backups(done + 1));
  EXPECT_EQ(backups(), before);
  EXPECT_TRUE(health(client)["last_backup"]["failed"].get<bool>());

  auto refused = client.Post("/api/health/restore", Json{{"name", "nothing.kovra"}}.dump(), "application/json");
  EXPECT_EQ(refused->status, 404);
  auto restored = client.Post("/api/health/restore", Json{{"name", good}}.dump(), "application/json");
  ASSERT_TRUE(restored);
  ASSERT_EQ(restored->status, 200) << restored->body;
  Json answer = parse_json(restored->body);
  const std::string kept = answer["damaged_file"];
  EXPECT_EQ(kept.rfind("trades.db.damaged-", 0), 0u);
  EXPECT_TRUE(fs::exists(app.ctx().data_dir / kept));
  EXPECT_EQ(client.Get("/api/trades")->body, listed);
  EXPECT_EQ(health(client)["journal"], "ok");
  EXPECT_EQ(client.Post("/api/trades", trade("after"))->status, 201);
  auto again = client.Post("/api/health/restore", Json{{"name", good}}.dump(), "application/json");
  EXPECT_EQ(again->status, 409);
}

std::vector<std::string> backup_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes one backup of the journal as it is now and returns once the backup
// thread has nothing left to do, so no backup of an earlier signal is still
// being written (or mirrored) when the test looks at the folders.
void one_more_backup(TestApp& app) {
  ASSERT_TRUE(app.wait_backups_idle());
  std::uint64_t done = app.backups_done();
  trigger_backup(app.ctx());
  ASSERT_TRUE(app.wait_backups(done + 1));
  ASSERT_TRUE(app.wait_backups_idle());
}

TEST(Faults, EveryBackupIsCopiedToTheSecondFolderReadBackAndPrunedAndItsFaultsFailNothing) {
  TestApp app;
  auto client = app.client();
  TempDir second;
  const struct {
    Json folder;
    int status;
    std::string error;
  } refusals[] = {
      {"relative/folder", 400, "folder must be an absolute path"},
      {(second.path() / "missing").string(), 400, "Folder not found"},
      {app.ctx().backups_dir.string(), 400, "The second folder must be outside the journal's data folder"},
      {5, 400, "Invalid folder"},
  };
  for (const auto& r : refusals) {
    auto res = client.Put("/api/backups/mirror", Json{{"folder", r.folder}}.dump(), "application/json");
    EXPECT_EQ(res->status, r.status) << r.folder;
    EXPECT_EQ(parse_json(res->body).value("error", ""), r.error) << r.folder;
  }
  EXPECT_EQ(parse_json(client.Get("/api/backups/mirror")->body)["folder"], "");

  // Older backups of the second folder beyond twenty are pruned; files of
  // other names are the user's and stay.
  for (int i = 0; i < 25; ++i)
    write_file(second.path() /
                   ("kovra_backup_2000010" + std::to_string(i % 10) + "_0000" + std::to_string(i / 10) + "0.kovra"),
               "{}");
  write_file(second.path() / "notes.txt", "mine");
  auto set = client.Put("/api/backups/mirror", Json{{"folder", second.path().string()}}.dump(), "application/json");
  ASSERT_EQ(set->status, 200) << set->body;
  ASSERT_EQ(client.Post("/api/trades", trade("copied"))->status, 201);
  one_more_backup(app);
  Json mirror = parse_json(client.Get("/api/backups/mirror")->body);
  EXPECT_EQ(mirror["folder"], fs::canonical(second.path()).string());
  ASSERT_TRUE(mirror["last_mirror"].is_object()) << mirror.dump();
  EXPECT_FALSE(mirror["last_mirror"]["failed"].get<bool>()) << mirror.dump();
  auto names = backup_names(second.path());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".kovra"); }), 20);
  EXPECT_TRUE(std::find(names.begin(), names.end(), "notes.txt") != names.end());
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); }));
  const std::string newest = names[names.size() - 2];  // before notes.txt
  EXPECT_EQ(read_file(second.path() / newest), read_file(app.ctx().backups_dir / newest));

  // The folder gone (a disk unplugged): the local backup is still written,
  // and the failure is told.
  fs::remove_all(second.path());
  ASSERT_EQ(client.Post("/api/trades", trade("local only"))->status, 201);
  one_more_backup(app);
  EXPECT_NE(read_file(app.ctx().backups_dir / "latest.kovra").find("local only"), std::string::npos);
  Json gone = parse_json(client.Get("/api/health")->body);
  EXPECT_FALSE(gone["last_backup"]["failed"].get<bool>()) << gone.dump();
  EXPECT_TRUE(gone["last_mirror"]["failed"].get<bool>()) << gone.dump();
  EXPECT_NE(gone["last_mirror"]["reason"].get<std::string>().find("is not there"), std::string::npos) << gone.dump();
}

TEST(Faults, ASecondFolderMadeReadOnlyFailsOnlyItsOwnCopy) {
  SmallDisk disk(4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << std::strerror(errno);
  TestApp app;
  auto client = app.client();
  ASSERT_EQ(
      client.Put("/api/backups/mirror", Json{{"folder", disk.path().string()}}.dump(), "application/json")->status,
      200);
  one_more_backup(app);
  ASSERT_FALSE(parse_json(client.Get("/api/health")->body)["last_mirror"]["failed"].get<bool>());
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  auto mirrored = backup_names(disk.path());
  ASSERT_EQ(client.Post("/api/trades", trade("read-only"))->status, 201);
  one_more_backup(app);
  EXPECT_NE(read_file(app.ctx().backups_dir / "latest.kovra").find("read-only"), std::string::npos);
  EXPECT_EQ(backup_names(disk.path()), mirrored);
  Json h = parse_json(client.Get("/api/health")->body);
  EXPECT_FALSE(h["last_backup"]["failed"].get<bool>()) << h.dump();
  EXPECT_TRUE(h["last_mirror"]["failed"].get<bool>()) << h.dump();
  EXPECT_NE(h["last_mirror"]["reason"].get<std::string>().find("Read-only file system"), std::string::npos) << h.dump();
}

}  // namespace
}  // namespace kovra::test
