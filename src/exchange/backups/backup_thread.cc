#include "exchange/backups/backups.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <typeinfo>

#include "common/log.h"
#include "exchange/exchange.h"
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

// No failure ends this loop: each one is logged, and the next signal brings
// the next attempt. Failed backups count as done, so that waiting for a
// backup (tests, benchmarks) never hangs on one that failed.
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

void backup_worker(Ctx ctx) {
  pthread_setname_np(pthread_self(), "kovra-backup");
  for (;;) {
    try {
      if (!ctx.backups->take_all()) return;
    } catch (const std::exception& e) {
      log_error_details(failure_details(e), "backup worker loop exception: %s", e.what());
      continue;
    } catch (...) {
      log_error("backup worker loop exception: %s", "unknown failure");
      continue;
    }
    try {
      write_one_backup(ctx);
    } catch (const std::exception& e) {
      log_error_details(failure_details(e), "backup write failed: %s", e.what());
    } catch (...) {
      log_error("backup write failed: %s", "unknown failure");
    }
    fold_wal_into_database(ctx);
    ctx.backups->mark_completed();
  }
}

}  // namespace

void start_backup_thread(const Ctx& ctx) { std::thread(backup_worker, ctx).detach(); }

}  // namespace kovra
