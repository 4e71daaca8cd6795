// The check of the journal file: SQLite's quick_check, soon after start and
// again after a request met a "malformed" error.
#pragma once

#include <string>

#include "common/ctx.h"

namespace kovra {

struct JournalCheck {
  bool damaged = false;
  std::string detail;  // "ok", or what SQLite found
};

// Runs PRAGMA quick_check on the journal. A file SQLite cannot read as a
// database at all is damaged too.
JournalCheck check_journal(const std::filesystem::path& db_path);

// Starts the detached "kovra-check" thread: one check at once, in the
// background, so that the first answer does not wait for it, then one after
// every suspicion. Each result goes to ctx.health and, when damaged, to the
// log.
void start_journal_checker(const Ctx& ctx);

}  // namespace kovra
