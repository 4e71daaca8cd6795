// What the program knows of its journal file and its backups, shared by the
// frame (which sees a request fail), the checker thread, the backup thread
// and the health route.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace kovra {

// The outcome of one backup attempt, for the Data view.
struct BackupAttempt {
  bool failed = false;
  std::string reason;  // "" after a success
  std::string at;      // local time of the attempt
};

// What the last check found.
struct JournalState {
  bool checked = false;
  bool damaged = false;
  std::string detail;
};

class JournalHealth {
 public:
  // --- the journal file --------------------------------------------------
  // Set by the checker after PRAGMA quick_check; `detail` is what SQLite
  // reported ("ok" when whole).
  void set_checked(bool damaged, std::string detail);
  bool damaged() const;
  bool checked() const;
  JournalState state() const;
  // A request failed with a "malformed" error: check again soon.
  void suspect();
  // The checker waits here for the next reason to check; false on timeout.
  bool wait_suspicion(std::chrono::milliseconds timeout);

  // --- the backups ---------------------------------------------------------
  void backup_done(const std::string& at);
  void backup_failed(const std::string& at, std::string reason);
  // The last attempt, nothing before the first.
  std::optional<BackupAttempt> last_backup() const;

  // The same, for the second backup folder.
  void mirror_done(const std::string& at);
  void mirror_failed(const std::string& at, std::string reason);
  std::optional<BackupAttempt> last_mirror() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool checked_ = false;
  bool damaged_ = false;
  bool suspected_ = false;
  std::string detail_;
  std::optional<BackupAttempt> last_backup_;
  std::optional<BackupAttempt> last_mirror_;
};

}  // namespace kovra
