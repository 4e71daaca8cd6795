// The backups: the thread that writes one after each change, and the routes
// that list, check and restore them.
//
//   GET  /api/backups                  list_backups     (listing.cc)
//   POST /api/backups/<name>/verify    verify_backup    (listing.cc)
//   POST /api/backups/<name>/restore   restore_backup   (restore.cc)
//   POST /api/restore                  restore_upload   (restore.cc, multipart, part "file")
//   GET  /api/backups/mirror           get_backup_mirror (mirror.cc)
//   PUT  /api/backups/mirror           put_backup_mirror (mirror.cc, {"folder"})
//   GET  /api/health                   journal_health   (health.cc)
//   POST /api/health/restore           restore_damaged_journal (health.cc, {"name"})
#pragma once

#include "common/ctx.h"
#include "http/handler.h"

namespace kovra {

inline constexpr int MAX_BACKUPS = 20;

// Starts the detached "kovra-backup" thread running backup_worker for ctx.
// The thread never keeps the program alive.
void start_backup_thread(const Ctx& ctx);

// Writes one backup (time-stamped file, latest.kovra, pruning) into
// ctx.backups_dir. Runs on the backup thread; throws on the failures that end
// a backup.
void write_one_backup(const Ctx& ctx);

// Backups listed, checked and restored, and restore from an uploaded file.
void list_backups(const Ctx& ctx, const Input& in, Response& res);
void verify_backup(const Ctx& ctx, const Input& in, Response& res);
void restore_backup(const Ctx& ctx, const Input& in, Response& res);
void restore_upload(const Ctx& ctx, const Input& in, Response& res);

// The second backup folder ("" for none) and its last copy's outcome.
void get_backup_mirror(const Ctx& ctx, const Input& in, Response& res);
void put_backup_mirror(const Ctx& ctx, const Input& in, Response& res);

// The journal file's state, the newest good backup and the last backups'
// outcomes; and the restore of a damaged journal from a named backup.
void journal_health(const Ctx& ctx, const Input& in, Response& res);
void restore_damaged_journal(const Ctx& ctx, const Input& in, Response& res);

}  // namespace kovra
