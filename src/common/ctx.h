// What every part of the program shares: the folders of one program
// directory and the queue that asks the backup thread for a backup.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/journal_health.h"

namespace kovra {

// Unbounded queue of backup signals. Signals carry no data, so the queue is a
// counter; folding the waiting signals into one backup takes them all. The
// thread that writes the backups lives in exchange/backups/.
class BackupQueue {
 public:
  void post();
  // Waits for at least one signal, then takes every waiting one. Returns
  // false when the queue was stopped (tests only).
  bool take_all();
  // The same, but returns true also once `retry_after` has passed without a
  // signal: the backup thread's next attempt after a failed backup.
  bool take_all_or_retry(std::chrono::milliseconds retry_after);
  // How long a failed backup waits for its next attempt when no change
  // comes first (a minute; tests shorten it).
  std::chrono::milliseconds retry_interval() const;
  void set_retry_interval(std::chrono::milliseconds interval);
  // Tests only: ends the thread at its next wait, and first waits for a
  // backup under way, so that nothing writes into a program directory that
  // is about to be removed.
  void stop();
  // Backups written so far (for tests and benchmarks).
  std::uint64_t completed() const;
  void mark_completed();
  // Blocks until `n` backups have completed or the timeout passes.
  bool wait_completed(std::uint64_t n, int timeout_ms) const;
  // Blocks until no signal waits and no backup is being written, or the
  // timeout passes (tests). A request posts its signal before its answer is
  // sent, so once the answer is in, the backups it asked for are done then.
  bool wait_idle(int timeout_ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::uint64_t pending_ = 0;
  std::uint64_t completed_ = 0;
  bool writing_ = false;
  bool stopped_ = false;
  std::chrono::milliseconds retry_interval_{60000};
};

// The folders of one program directory and its backup queue. Made once at
// start-up and shared read-only by every request thread.
struct Ctx {
  std::filesystem::path resource_dir;  // templates/ and static/
  std::filesystem::path data_dir;
  std::filesystem::path uploads_dir;
  std::filesystem::path backups_dir;
  std::filesystem::path db_path;
  std::shared_ptr<BackupQueue> backups;
  std::shared_ptr<JournalHealth> health;
};

// Posts one backup signal. Never blocks on a backup and never fails.
void trigger_backup(const Ctx& ctx);

}  // namespace kovra
