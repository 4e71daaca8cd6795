// The backups folder as the page sees it: the list of backups with their
// figures and the disk's free space, a check of one backup, and a restore
// from one backup or from an uploaded export file.
//
//   GET  /api/backups                  list_backups
//   POST /api/backups/<name>/verify    verify_backup
//   POST /api/backups/<name>/restore   restore_backup
//   POST /api/restore                  restore_upload (multipart, part "file")
//
// A restore into an empty journal (no trades, nothing stored for its
// accounts) brings back the file's exact state (its accounts instead of the
// empty ones, its active account); into any other journal it is the
// import's merge by identifier.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <system_error>

#include "common/log.h"
#include "common/values.h"
#include "exchange/backup_files.h"
#include "exchange/exchange.h"
#include "store/store.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// A backup that would leave less free space than this makes the page warn.
// The backup is still written: losing the newest backup is worse.
constexpr std::uint64_t LOW_SPACE_BYTES = 1000000000;

struct BackupFile {
  std::string name;
  fs::path path;
  struct stat st {};
};

// Hidden files are not listed: a name beginning with a dot is refused.
bool is_backup_name(const std::string& name) {
  return name.size() > 6 && name.front() != '.' && name.compare(name.size() - 6, 6, ".kovra") == 0;
}

// The files the listing shows: regular files of the backups folder whose
// names end in ".kovra" (the time-stamped backups, latest.kovra, and files
// the user put there), newest first. Files being written end in ".tmp".
std::vector<BackupFile> listed_files(const Ctx& ctx) {
  std::vector<BackupFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(ctx.backups_dir, ec), end; !ec && it != end; it.increment(ec)) {
    BackupFile f{it->path().filename().string(), it->path(), {}};
    if (!is_backup_name(f.name)) continue;
    if (::lstat(f.path.c_str(), &f.st) != 0 || !S_ISREG(f.st.st_mode)) continue;
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const BackupFile& a, const BackupFile& b) {
    if (a.st.st_mtim.tv_sec != b.st.st_mtim.tv_sec) return a.st.st_mtim.tv_sec > b.st.st_mtim.tv_sec;
    if (a.st.st_mtim.tv_nsec != b.st.st_mtim.tv_nsec) return a.st.st_mtim.tv_nsec > b.st.st_mtim.tv_nsec;
    if ((a.name == "latest.kovra") != (b.name == "latest.kovra")) return a.name == "latest.kovra";
    return a.name > b.name;
  });
  return files;
}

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

// The file a <name> segment stands for, or the refusal already sent. Only a
// name that the listing shows is accepted, compared whole: a name is never
// joined to a folder before it is known to be one of the listed files, so
// "../trades.db", "/etc/passwd" or "latest.kovra/.." never reach the disk.
std::optional<BackupFile> listed_backup(const Ctx& ctx, const std::string& name, Response& res) {
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos || name.front() == '.') {
    log_warning("refused backup name %s", name.c_str());
    send_error(res, 400, "Invalid backup name");
    return std::nullopt;
  }
  for (auto& f : listed_files(ctx))
    if (f.name == name) return f;
  send_error(res, 404, "Backup not found");
  return std::nullopt;
}

// Restores from `file` and answers: the import's counters, "replaced" (the
// journal had no trades and now holds the file's exact state) and the
// active account afterwards.
void restore_from(const Ctx& ctx, const fs::path& file, Response& res) {
  Json counts;
  bool replaced = false;
  switch (import_document(ctx, file, true, counts, &replaced)) {
    case ImportOutcome::invalid_format:
      return send_error(res, 400, "Invalid file format");
    case ImportOutcome::not_ours:
      return send_error(res, 400, "Not a valid Kovra Journal export file");
    case ImportOutcome::stored:
      break;
  }
  counts["replaced"] = replaced;
  {
    auto db = get_db(ctx.db_path);
    auto active = get_active_account_id(db);
    counts["active_account_id"] = active ? Json(*active) : Json(nullptr);
  }
  trigger_backup(ctx);
  send_json(res, counts);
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
  auto file = listed_backup(ctx, in.args.at(0), res);
  if (!file) return;
  BackupCheck check = check_backup(file->path);
  send_json(res, {{"name", file->name},
                  {"ok", check.problems.empty()},
                  {"complete", check.summary.complete},
                  {"trades", check.summary.trades},
                  {"accounts", check.summary.accounts},
                  {"images", check.images},
                  {"images_without_data", check.images_without_data},
                  {"problems", check.problems}});
}

void restore_backup(const Ctx& ctx, const Input& in, Response& res) {
  auto file = listed_backup(ctx, in.args.at(0), res);
  if (!file) return;
  // The backup thread may prune this file while the import reads it (twice
  // for odd documents): a private hard link keeps it whole until the end.
  fs::path own = ctx.data_dir / ("restore_" + new_uuid() + ".kovra.tmp");
  std::error_code ec;
  fs::create_hard_link(file->path, own, ec);
  if (ec) fs::copy_file(file->path, own, ec);
  if (ec) throw std::system_error(ec, "cannot open backup " + file->name);
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove{own};
  restore_from(ctx, own, res);
}

void restore_upload(const Ctx& ctx, const Input& in, Response& res) {
  if (!in.has_upload || in.upload_filename.empty()) return send_error(res, 400, "No file provided");
  restore_from(ctx, in.upload_path, res);
}

}  // namespace kovra
