#include "exchange/backups/backup_folder.h"

#include <algorithm>
#include <system_error>

#include "common/log.h"
#include "common/refusal.h"
#include "common/values.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Hidden files are not listed: a name beginning with a dot is refused.
bool is_backup_name(const std::string& name) {
  return name.size() > 6 && name.front() != '.' && name.compare(name.size() - 6, 6, ".kovra") == 0;
}

}  // namespace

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

// The file a <name> segment stands for. Only a
// name that the listing shows is accepted, compared whole: a name is never
// joined to a folder before it is known to be one of the listed files, so
// "../trades.db", "/etc/passwd" or "latest.kovra/.." never reach the disk.
BackupFile listed_backup(const Ctx& ctx, const std::string& name) {
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos || name.front() == '.') {
    log_warning("refused backup name %s", name.c_str());
    throw Refusal{400, "Invalid backup name"};
  }
  for (auto& f : listed_files(ctx))
    if (f.name == name) return f;
  throw Refusal{404, "Backup not found"};
}

HeldBackup::HeldBackup(const Ctx& ctx, const BackupFile& file)
    : path_(ctx.data_dir / ("restore_" + new_uuid() + ".kovra.tmp")) {
  std::error_code ec;
  std::filesystem::create_hard_link(file.path, path_, ec);
  if (ec) std::filesystem::copy_file(file.path, path_, ec);
  if (ec) throw std::system_error(ec, "cannot open backup " + file.name);
}

HeldBackup::~HeldBackup() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace kovra
