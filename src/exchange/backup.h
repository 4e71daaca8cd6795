// The backup queue and its thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "http/http.h"

namespace kovra {

inline constexpr int MAX_BACKUPS = 20;

// Unbounded queue of backup signals. Signals carry no data, so the queue is a
// counter; folding the waiting signals into one backup takes them all.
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

// Posts one backup signal. Never blocks on a backup and never fails.
void trigger_backup(const Ctx& ctx);

// Starts the detached "kovra-backup" thread running _backup_worker for ctx.
// The thread never keeps the program alive.
void start_backup_thread(const Ctx& ctx);

}  // namespace kovra
