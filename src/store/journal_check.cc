#include "store/journal_check.h"

#include <pthread.h>

#include <thread>

#include "common/log.h"
#include "common/storage_fault.h"
#include "store/store.h"

namespace kovra {
namespace {

// quick_check lists up to this many problems; the first few tell enough.
constexpr int MAX_PROBLEMS = 5;

void check_and_record(const Ctx& ctx) {
  JournalCheck check;
  try {
    check = check_journal(ctx.db_path);
  } catch (const std::exception& e) {
    // The journal busy for longer than the busy timeout: the next suspicion
    // or start checks again.
    log_warning("could not check %s: %s", ctx.db_path.c_str(), e.what());
    return;
  }
  bool was_damaged = ctx.health->damaged();
  ctx.health->set_checked(check.damaged, check.detail);
  if (check.damaged && !was_damaged)
    log_error("The journal file %s is damaged: %s", ctx.db_path.c_str(), check.detail.c_str());
}

}  // namespace

JournalCheck check_journal(const std::filesystem::path& db_path) {
  try {
    auto db = get_db(db_path);
    SQLite::Statement q(db, "PRAGMA quick_check(" + std::to_string(MAX_PROBLEMS) + ")");
    std::string detail;
    while (q.executeStep()) {
      if (!detail.empty()) detail += "; ";
      detail += q.getColumn(0).getString();
    }
    return {detail != "ok", detail};
  } catch (const std::exception& e) {
    if (storage_fault_of(e) == StorageFault::damaged) return {true, e.what()};
    throw;
  }
}

void start_journal_checker(const Ctx& ctx) {
  std::thread([ctx] {
    pthread_setname_np(pthread_self(), "kovra-check");
    check_and_record(ctx);
    for (;;)
      if (ctx.health->wait_suspicion(std::chrono::hours(24))) check_and_record(ctx);
  }).detach();
}

}  // namespace kovra
