// Export document, import, and the backup writer.
#pragma once

#include "http/handler.h"

namespace kovra {

inline constexpr const char* APP_VERSION = "1.0.0";

void export_data(const Ctx& ctx, const Input& in, Response& res);
void import_data(const Ctx& ctx, const Input& in, Response& res);

// Writes one backup (time-stamped file, latest.kovra, pruning) into
// ctx.backups_dir. Runs on the backup thread; throws on the failures that end
// a backup.
void write_one_backup(const Ctx& ctx);

}  // namespace kovra
