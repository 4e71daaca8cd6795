// What every part of the program shares: the folders of one program
// directory and the queue that asks the backup thread for a backup.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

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
  // Tests only: ends the thread at its next wait, and first waits for a
  // backup under way, so that nothing writes into a program directory that
  // is about to be removed.
  void stop();
  // Backups written so far (for tests and benchmarks).
  std::uint64_t completed() const;
  void mark_completed();
  // Blocks until `n` backups have completed or the timeout passes.
  bool wait_completed(std::uint64_t n, int timeout_ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::uint64_t pending_ = 0;
  std::uint64_t completed_ = 0;
  bool writing_ = false;
  bool stopped_ = false;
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
};

// Posts one backup signal. Never blocks on a backup and never fails.
void trigger_backup(const Ctx& ctx);

}  // namespace kovra
