/*
 * Holds the latest check result and the latest backup and mirror outcomes behind one mutex, and
 * hands out copies, so callers keep no reference into shared state. A suspicion is a flag that
 * suspect() raises and wait_suspicion() consumes; storing a result wakes nobody.
 */
#include "common/journal_health.h"

namespace kovra {

void JournalHealth::set_checked(bool damaged, std::string detail) {
  std::lock_guard lock(mutex_);
  checked_ = true;
  damaged_ = damaged;
  detail_ = std::move(detail);
}

bool JournalHealth::damaged() const {
  std::lock_guard lock(mutex_);
  return damaged_;
}

bool JournalHealth::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

JournalState JournalHealth::state() const {
  std::lock_guard lock(mutex_);
  // One lock covers all three fields, so they come from the same check; separate calls to
  // checked() and damaged() could straddle a set_checked().
  return {checked_, damaged_, detail_};
}

void JournalHealth::suspect() {
  std::lock_guard lock(mutex_);
  suspected_ = true;
  cv_.notify_all();
}

bool JournalHealth::wait_suspicion(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool woken = cv_.wait_for(lock, timeout, [this] { return suspected_; });
  // Cleared before the caller starts its check, so a suspicion raised during that check makes the
  // next wait return at once. Several raised before this point fold into one.
  suspected_ = false;
  return woken;
}

void JournalHealth::backup_done(const std::string& at) {
  std::lock_guard lock(mutex_);
  last_backup_ = BackupAttempt{false, "", at};
}

void JournalHealth::backup_failed(const std::string& at, std::string reason) {
  std::lock_guard lock(mutex_);
  last_backup_ = BackupAttempt{true, std::move(reason), at};
}

std::optional<BackupAttempt> JournalHealth::last_backup() const {
  std::lock_guard lock(mutex_);
  return last_backup_;
}

void JournalHealth::mirror_done(const std::string& at) {
  std::lock_guard lock(mutex_);
  last_mirror_ = BackupAttempt{false, "", at};
}

void JournalHealth::mirror_failed(const std::string& at, std::string reason) {
  std::lock_guard lock(mutex_);
  last_mirror_ = BackupAttempt{true, std::move(reason), at};
}

std::optional<BackupAttempt> JournalHealth::last_mirror() const {
  std::lock_guard lock(mutex_);
  return last_mirror_;
}

}  // namespace kovra
