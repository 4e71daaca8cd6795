#include "exchange/backups/backups.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <typeinfo>

#include "common/log.h"
#include "common/storage_fault.h"
#include "common/values.h"
#include "exchange/exchange.h"
#include "store/journal_check.h"
#include "store/store.h"

namespace kovra {
namespace {

// The details of an ERROR record: the failure's type and description.
std::string failure_details(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                              std::free);
  return std::string("  ") + (status == 0 && name ? name.get() : typeid(e).name()) + ": " + e.what();
}

// Connections keep the WAL when they close (see get_db), so the changes that
// led to this backup are copied into trades.db here, a moment after each
// change, and the WAL is emptied: a copy of trades.db alone is then current
// whenever the journal is idle, and the next start has no WAL to read. The
// checkpoint waits at most 50 ms for other connections; when the journal is
// busy it copies what it can, and the next backup finishes the work.
void fold_wal_into_database(const Ctx& ctx) {
  try {
    auto db = get_db(ctx.db_path);
    db.setBusyTimeout(50);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception& e) {
    log_warning("could not fold the WAL into %s: %s", ctx.db_path.c_str(), e.what());
  }
}

// What the Data view says of a failed backup.
std::string failure_reason(const std::exception& e) {
  if (storage_fault_of(e) == StorageFault::disk_full) return std::string("the disk is full (") + e.what() + ")";
  return e.what();
}

// A damaged journal is never backed up: its backups would be damaged too,
// and enough of them would prune every good one. The first backup after
// start may come before the checker's first result, so it checks itself.
bool journal_damaged(const Ctx& ctx) {
  if (!ctx.health) return false;
  if (!ctx.health->checked()) {
    try {
      JournalCheck check = check_journal(ctx.db_path);
      ctx.health->set_checked(check.damaged, check.detail);
    } catch (const std::exception& e) {
      log_warning("could not check %s: %s", ctx.db_path.c_str(), e.what());
    }
  }
  return ctx.health->damaged();
}

// Returns true when the backup failed and should be tried again.
bool attempt_backup(const Ctx& ctx) {
  if (journal_damaged(ctx)) {
    log_warning("No backup written: the journal file is damaged");
    if (ctx.health)
      ctx.health->backup_failed(local_now_iso(), "the journal file is damaged; backups wait until it is restored");
    return false;
  }
  try {
    write_one_backup(ctx);
    if (ctx.health) ctx.health->backup_done(local_now_iso());
    return false;
  } catch (const std::exception& e) {
    log_error_details(failure_details(e), "backup write failed: %s", e.what());
    if (storage_fault_of(e) == StorageFault::damaged && ctx.health) ctx.health->suspect();
    if (ctx.health) ctx.health->backup_failed(local_now_iso(), failure_reason(e));
  } catch (...) {
    log_error("backup write failed: %s", "unknown failure");
    if (ctx.health) ctx.health->backup_failed(local_now_iso(), "unknown failure");
  }
  return true;
}

// No failure ends this loop: each one is logged and shown in the Data view,
// and the backup is tried again a minute later (or at the next change, if
// sooner) until it succeeds: a full disk mended by the user is then backed
// up without waiting for another change. Failed backups count as done, so
// that waiting for a backup (tests, benchmarks) never hangs on one that
// failed. `ctx` is the thread's own copy (std::thread copies its arguments).
void backup_worker(const Ctx& ctx) {
  pthread_setname_np(pthread_self(), "kovra-backup");
  bool retry = false;
  for (;;) {
    try {
      bool go = retry ? ctx.backups->take_all_or_retry(ctx.backups->retry_interval()) : ctx.backups->take_all();
      if (!go) return;
    } catch (const std::exception& e) {
      log_error_details(failure_details(e), "backup worker loop exception: %s", e.what());
      continue;
    } catch (...) {
      log_error("backup worker loop exception: %s", "unknown failure");
      continue;
    }
    retry = attempt_backup(ctx);
    fold_wal_into_database(ctx);
    ctx.backups->mark_completed();
  }
}

}  // namespace

void start_backup_thread(const Ctx& ctx) { std::thread(backup_worker, ctx).detach(); }

}  // namespace kovra
