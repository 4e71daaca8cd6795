/*
 * Keeps a data folder private and ties it to one process through an flock on a file inside it.
 * That lock file has a second use: the holder writes its address there with publish, and
 * holder_url reads it from another process without taking the lock. The mode and leftover sweeps
 * work on the folder directly and don't check the lock themselves, so callers must take it first.
 */
#include "shell/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/log.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;
constexpr const char* LOCK_NAME = "kovra.lock";

// True when the mode was changed. Links are left alone: chmod would follow
// them out of the folder.
bool tighten(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  mode_t want;
  if (S_ISDIR(st.st_mode))
    want = FOLDER_MODE;
  else if (S_ISREG(st.st_mode))
    want = FILE_MODE;
  else
    return false;
  // The mask includes the setuid, setgid and sticky bits, so 02700 on a folder counts as different
  // and is reset to 0700.
  if ((st.st_mode & 07777) == want) return false;
  return ::chmod(path.c_str(), want) == 0;
}

bool ends_with(const std::string& s, std::string_view tail) {
  // The strict comparison means a file named just ".tmp" does not match, while "a.tmp" does.
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The mask is process-wide and applies at creation: a file requested with 0666 gets 0600.
void make_new_files_private() { ::umask(077); }

int tighten_data_modes(const fs::path& data_dir) {
  // The walk below yields only the folder's contents, so the folder itself is handled here.
  int changed = tighten(data_dir) ? 1 : 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data_dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (tighten(it->path())) ++changed;
  if (changed)
    log_info("Made the data folder private: %d files and folders were open to other users of this computer", changed);
  return changed;
}

int remove_leftovers(const fs::path& data_dir, const fs::path& backups_dir) {
  int removed = 0;
  for (const fs::path& dir : {data_dir, backups_dir}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      // Every file of ours being written ends in ".tmp" until it is renamed
      // into place: uploads, image spools, exports, restores and backups.
      std::string name = entry.path().filename().string();
      std::error_code kind;
      if (!ends_with(name, ".tmp") || !entry.is_regular_file(kind)) continue;
      std::error_code gone;
      if (fs::remove(entry.path(), gone)) {
        log_info("Removed %s, left by a request that was cut off", entry.path().c_str());
        ++removed;
      }
    }
  }
  return removed;
}

bool FolderLock::take(const fs::path& data_dir) {
  // No O_TRUNC: a start that fails to get the lock must leave the holder's published address
  // intact.
  fd_.reset(::open((data_dir / LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, FILE_MODE));
  if (!fd_)
    throw fs::filesystem_error("cannot open the lock file", data_dir / LOCK_NAME,
                               std::error_code(errno, std::generic_category()));
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
  fd_.reset();
  return false;
}

void FolderLock::publish(const std::string& url) {
  std::string line = url + "\n";
  // Truncating first keeps the tail of a longer, older address from surviving behind a shorter
  // one.
  if (::ftruncate(fd_.get(), 0) != 0 || ::pwrite(fd_.get(), line.data(), line.size(), 0) < 0)
    log_warning("could not record the address in %s", LOCK_NAME);
}

std::optional<std::string> holder_url(const fs::path& data_dir, double wait_seconds) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration<double>(wait_seconds);
  for (;;) {
    UniqueFd fd(::open((data_dir / LOCK_NAME).c_str(), O_RDONLY | O_CLOEXEC));
    char buf[128];
    ssize_t n = fd ? ::pread(fd.get(), buf, sizeof buf, 0) : -1;
    if (n > 1 && buf[n - 1] == '\n') return std::string(buf, static_cast<size_t>(n - 1));
    // Checked after the read, so even a wait of zero makes one attempt.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kovra
