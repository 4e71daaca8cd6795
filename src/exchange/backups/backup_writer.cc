// Writing one backup: the export document under a time-stamped name,
// "latest.kovra" beside it, and the pruning of old backups.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/fd.h"
#include "common/log.h"
#include "common/storage_fault.h"
#include "common/values.h"
#include "exchange/backups/backups.h"
#include "exchange/export_document.h"
#include "store/settings.h"
#include "store/store.h"

namespace kovra {
namespace {
namespace fs = std::filesystem;

// Bytes copied at a time where the kernel cannot copy the file itself.
constexpr size_t COPY_BYTES = 1 << 20;

void sync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw_file_error("cannot open folder", dir);
  if (::fsync(fd.get()) != 0) throw_file_error("cannot sync folder", dir);
}

// "2025-03-07T14:05:09.123456" -> "20250307_140509".
std::string backup_stamp(const std::string& iso) {
  std::string stamp;
  for (char c : iso.substr(0, 19)) {
    if (c == 'T')
      stamp += '_';
    else if (c >= '0' && c <= '9')
      stamp += c;
  }
  return stamp;
}

// Copies in the kernel where the file system can (copy_file_range, at best a
// shared extent), otherwise through a buffer.
void copy_file_synced(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw_file_error("cannot open", from);
  OutFile out(to, O_WRONLY | O_CREAT | O_TRUNC);
  bool in_kernel = true;
  for (;;) {
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.fd(), nullptr, COPY_BYTES * 64, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      throw_file_error("cannot copy", from);
    in_kernel = false;
    break;
  }
  if (!in_kernel) {
    std::vector<char> buf(COPY_BYTES);
    for (;;) {
      ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_file_error("cannot read", from);
      }
      if (n == 0) break;
      out.write_all(buf.data(), static_cast<size_t>(n));
    }
  }
  out.sync();
  out.close();
}

// "latest.kovra" is a second name (a hard link) of the finished time-stamped
// file, so the document is written once per backup instead of twice, and one
// copy of the journal fewer sits on disk. Nothing ever writes into a backup
// after its rename, so both names always show the same complete document;
// pruning the time-stamped name leaves the file whole under this one. Where
// the file system refuses links (FAT, some network shares) a copy is written
// instead. A failure here leaves the previous "latest.kovra" whole; the backup
// itself is already complete, so it is only worked around.
void update_latest(const fs::path& dir, const fs::path& backup) {
  fs::path tmp = dir / "latest.kovra.tmp";
  try {
    std::error_code ignored;
    fs::remove(tmp, ignored);  // left by a cut-off backup, link() would not replace it
    if (::link(backup.c_str(), tmp.c_str()) != 0) copy_file_synced(backup, tmp);
    fs::rename(tmp, dir / "latest.kovra");
    sync_folder(dir);
  } catch (const std::exception& e) {
    log_warning("latest.kovra update failed: %s", e.what());
    std::error_code ignored;
    fs::remove(tmp, ignored);
  }
}

// Keeps the newest MAX_BACKUPS time-stamped names. Names that are not time
// stamps ("kovra_backup_word.kovra") count too and sort after every stamp.
// A name is taken off the list even when its file cannot be deleted, so one
// backup deletes at most as many files as there are beyond the limit.
void prune_backups(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("kovra_backup_") && name.ends_with(".kovra")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  size_t excess = names.size() > static_cast<size_t>(MAX_BACKUPS) ? names.size() - MAX_BACKUPS : 0;
  for (size_t i = 0; i < excess; ++i) {
    // unlink, not remove: a folder under a backup's name is not a backup and
    // is left alone even when it is empty.
    if (::unlink((dir / names[i]).c_str()) != 0) {
      std::string reason = std::strerror(errno);
      log_warning("could not prune old backup %s: %s", names[i].c_str(), reason.c_str());
    }
  }
}

// True when both files hold the same bytes: the mirror's copy is read back
// from its disk and compared with the backup it was made from.
bool same_bytes(const fs::path& a, const fs::path& b) {
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa || !fb) return false;
  // The copy was just written: drop it from the page cache where the system
  // allows, so that the comparison reads what reached the disk.
  ::fdatasync(fb.get());
  ::posix_fadvise(fb.get(), 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> x(COPY_BYTES), y(COPY_BYTES);
  for (;;) {
    ssize_t n = ::read(fa.get(), x.data(), x.size());
    if (n < 0) return false;
    size_t got = 0;
    while (got < static_cast<size_t>(n)) {
      ssize_t m = ::read(fb.get(), y.data() + got, static_cast<size_t>(n) - got);
      if (m <= 0) return false;
      got += static_cast<size_t>(m);
    }
    if (n == 0) return ::read(fb.get(), y.data(), 1) == 0;
    if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

std::string mirror_folder(const Ctx& ctx) {
  auto db = get_db(ctx.db_path);
  return read_setting(db, MIRROR_FOLDER_KEY);
}

// The same backup in the second folder, under a temporary name until it has
// been read back whole, then pruned to the same number. A folder that is
// missing (a disk unplugged), full or read-only fails only this copy: the
// backup in data/backups is already complete, and the failure is shown in
// the Data view.
void mirror_backup(const Ctx& ctx, const fs::path& backup) {
  std::string folder_text = mirror_folder(ctx);
  if (folder_text.empty()) return;
  const fs::path folder = folder_text;
  fs::path copy = folder / backup.filename();
  fs::path tmp = copy;
  tmp += ".tmp";
  try {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw std::runtime_error("the folder " + folder_text + " is not there");
    copy_file_synced(backup, tmp);
    if (!same_bytes(backup, tmp)) throw std::runtime_error("the copy in " + folder_text + " reads back differently");
    fs::rename(tmp, copy);
    sync_folder(folder);
    prune_backups(folder);
    if (ctx.health) ctx.health->mirror_done(local_now_iso());
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    std::string reason = storage_fault_of(e) == StorageFault::disk_full
                             ? std::string("the disk of ") + folder_text + " is full (" + e.what() + ")"
                             : e.what();
    log_warning("backup copy to the second folder failed: %s", reason.c_str());
    if (ctx.health) ctx.health->mirror_failed(local_now_iso(), reason);
  }
}

}  // namespace

// Runs on the backup thread only, the one writer in the backups folder. Every
// final name appears only by an atomic rename of a complete, synced file, so a
// cut-off backup leaves at most a ".tmp" file behind.
void write_one_backup(const Ctx& ctx) {
  const fs::path& dir = ctx.backups_dir;
  // The folder is made at start-up; if it vanished since (the user removed
  // it), making it again beats failing every backup until the next start.
  fs::create_directories(dir);
  fs::path backup;
  {
    ExportDocument document(ctx);
    backup = dir / ("kovra_backup_" + backup_stamp(document.exported_at()) + ".kovra");
    fs::path tmp = backup;
    tmp += ".tmp";
    try {
      document.write_to(tmp, O_WRONLY | O_CREAT | O_TRUNC, true);
      fs::rename(tmp, backup);
    } catch (...) {
      // Repeated failures would otherwise leave one stale file per second.
      std::error_code ignored;
      fs::remove(tmp, ignored);
      throw;
    }
  }
  sync_folder(dir);
  update_latest(dir, backup);
  prune_backups(dir);
  mirror_backup(ctx, backup);
}

}  // namespace kovra
