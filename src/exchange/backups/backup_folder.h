// The files of the backups folder as the routes see them: only a name the
// listing shows is ever opened.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/ctx.h"

namespace kovra {

struct BackupFile {
  std::string name;
  std::filesystem::path path;
  struct stat st {};
};

// The files the listing shows: regular files of the backups folder whose
// names end in ".kovra" (the time-stamped backups, latest.kovra, and files
// the user put there), newest first. Files being written end in ".tmp".
std::vector<BackupFile> listed_files(const Ctx& ctx);

// The file a <name> segment stands for; refused (400 "Invalid backup name",
// 404 "Backup not found") otherwise. Only a name that the listing shows is
// accepted, compared whole.
BackupFile listed_backup(const Ctx& ctx, const std::string& name);

// A listed backup held under a private name in data/ while a restore reads
// it (some documents twice): the backup thread may prune the listed name
// meanwhile. A hard link where the file system allows one, a copy elsewhere;
// the private name is removed when the hold ends, on every path.
class HeldBackup {
 public:
  HeldBackup(const Ctx& ctx, const BackupFile& file);
  ~HeldBackup();
  HeldBackup(const HeldBackup&) = delete;
  HeldBackup& operator=(const HeldBackup&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kovra
