// The data folder as the one program that owns it keeps it: private to the
// user, held by one program at a time, and swept of what cut-off requests
// left behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/fd.h"

namespace kovra {

// Files the program makes from now on are readable by the user alone.
void make_new_files_private();

// Folders under data_dir become 0700 and files 0600 where they were open to
// others; logs once how many were changed. Returns that number.
int tighten_data_modes(const std::filesystem::path& data_dir);

// Removes the temporary files of requests and backups that were cut off (a
// crash, kill -9, a power cut) in data/ and data/backups/, and logs each one.
// Only the program that holds the folder's lock may call it: another one's
// files would be under way.
int remove_leftovers(const std::filesystem::path& data_dir, const std::filesystem::path& backups_dir);

// The lock on data/kovra.lock that makes one program per data folder. The
// kernel releases it when the process ends however it ends, so a crash never
// leaves the folder held.
class FolderLock {
 public:
  // Takes the lock; false when another process holds it.
  bool take(const std::filesystem::path& data_dir);
  // Records the page's address for a second start to find.
  void publish(const std::string& url);

 private:
  UniqueFd fd_;
};

// The address the holder published; waits up to `wait_seconds` for a holder
// that has not yet chosen its port. Nothing when none appears.
std::optional<std::string> holder_url(const std::filesystem::path& data_dir, double wait_seconds);

}  // namespace kovra
