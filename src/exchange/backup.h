// The thread that writes a backup for each signal of the backup queue.
#pragma once

#include "common/ctx.h"

namespace kovra {

inline constexpr int MAX_BACKUPS = 20;

// Starts the detached "kovra-backup" thread running backup_worker for ctx.
// The thread never keeps the program alive.
void start_backup_thread(const Ctx& ctx);

}  // namespace kovra
