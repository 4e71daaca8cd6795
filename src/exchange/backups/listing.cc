// GET /api/backups and POST /api/backups/<name>/verify: the backups with
// their figures and the disk's free space, and a check of one backup.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <ctime>
#include <set>

#include "exchange/backups/backup_files.h"
#include "exchange/backups/backup_folder.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "store/store.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// A backup that would leave less free space than this makes the page warn.
// The backup is still written: losing the newest backup is worse.
constexpr std::uint64_t LOW_SPACE_BYTES = 1000000000;

std::string local_time_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool journal_empty(const Ctx& ctx) {
  auto db = get_db(ctx.db_path);
  return journal_is_empty(db);
}

}  // namespace

void list_backups(const Ctx& ctx, const Input&, Response& res) {
  Json list = Json::array();
  std::set<std::pair<dev_t, ino_t>> counted;  // latest.kovra may be a link to a backup
  std::uint64_t total = 0;
  auto files = listed_files(ctx);
  // The next backup is about as large as the newest one.
  std::uint64_t newest = files.empty() ? 0 : static_cast<std::uint64_t>(files.front().st.st_size);
  for (const auto& f : files) {
    BackupSummary s = summarize_backup(f.path);
    auto size = static_cast<std::uint64_t>(f.st.st_size);
    if (counted.insert({f.st.st_dev, f.st.st_ino}).second) total += size;
    list.push_back({{"name", f.name},
                    {"size", size},
                    {"modified", local_time_text(f.st.st_mtim.tv_sec)},
                    {"exported_at", s.exported_at},
                    {"trades", s.trades},
                    {"accounts", s.accounts},
                    {"complete", s.complete}});
  }
  struct statvfs vfs {};
  std::uint64_t free_bytes = 0;
  if (::statvfs(ctx.backups_dir.c_str(), &vfs) == 0)
    free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  bool low = free_bytes < newest || free_bytes - newest < LOW_SPACE_BYTES;
  send_json(res, {{"backups", list},
                  {"total_bytes", total},
                  {"free_bytes", free_bytes},
                  {"next_backup_bytes", newest},
                  {"low_space", low},
                  {"journal_empty", journal_empty(ctx)}});
}

void verify_backup(const Ctx& ctx, const Input& in, Response& res) {
  const auto file = listed_backup(ctx, in.args.at(0));
  BackupCheck check = check_backup(file.path);
  send_json(res, {{"name", file.name},
                  {"ok", check.problems.empty()},
                  {"complete", check.summary.complete},
                  {"trades", check.summary.trades},
                  {"accounts", check.summary.accounts},
                  {"images", check.images},
                  {"images_without_data", check.images_without_data},
                  {"problems", check.problems}});
}
}  // namespace kovra
