/*
 * Backup signals pass from trigger_backup() to a waiting taker through a counter guarded by one
 * mutex and one condition variable. A take clears the count and sets writing_ in the same locked
 * step, so wait_idle() cannot see a false idle moment between the two. Each successful take needs
 * a mark_completed() afterwards, or stop() waits forever.
 */
#include "common/ctx.h"

#include <chrono>

namespace kovra {

void BackupQueue::post() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++pending_;
  // Takers and those waiting for completion share cv_, so waking a single waiter could pick the
  // wrong one.
  cv_.notify_all();
}

bool BackupQueue::take_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return pending_ > 0 || stopped_; });
  if (stopped_) return false;
  pending_ = 0;
  writing_ = true;
  return true;
}

bool BackupQueue::take_all_or_retry(std::chrono::milliseconds retry_after) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The result is ignored: a timeout with pending_ at 0 still counts as a take and sets writing_.
  cv_.wait_for(lock, retry_after, [this] { return pending_ > 0 || stopped_; });
  if (stopped_) return false;
  pending_ = 0;
  writing_ = true;
  return true;
}

std::chrono::milliseconds BackupQueue::retry_interval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retry_interval_;
}

void BackupQueue::set_retry_interval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(mutex_);
  retry_interval_ = interval;
}

void BackupQueue::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  cv_.notify_all();
  // Waiting releases mutex_, which mark_completed() needs in order to clear writing_.
  cv_.wait(lock, [this] { return !writing_; });
}

std::uint64_t BackupQueue::completed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completed_;
}

void BackupQueue::mark_completed() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++completed_;
  writing_ = false;
  cv_.notify_all();
}

bool BackupQueue::wait_idle(int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pending_ == 0 && !writing_; });
}

bool BackupQueue::wait_completed(std::uint64_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return completed_ >= n; });
}

void trigger_backup(const Ctx& ctx) {
  if (ctx.backups) ctx.backups->post();
}

}  // namespace kovra
