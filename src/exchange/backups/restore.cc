// POST /api/backups/<name>/restore and POST /api/restore (multipart, part
// "file"): a restore from one backup or from an uploaded export file.
//
// A restore into an empty journal (no trades, nothing stored for its
// accounts) brings back the file's exact state (its accounts instead of the
// empty ones, its active account); into any other journal it is the
// import's merge by identifier.
#include <system_error>

#include "common/values.h"
#include "exchange/backups/backup_folder.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "store/store.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Restores from `file`. The answer: the import's counters, "replaced" (the
// journal had no trades and now holds the file's exact state) and the
// active account afterwards.
Json restore_from(const Ctx& ctx, const fs::path& file) {
  bool replaced = false;
  Json counts = import_document(ctx, file, true, &replaced);
  counts["replaced"] = replaced;
  {
    auto db = get_db(ctx.db_path);
    auto active = get_active_account_id(db);
    counts["active_account_id"] = active ? Json(*active) : Json(nullptr);
  }
  return counts;
}

}  // namespace

void restore_backup(const Ctx& ctx, const Input& in, Response& res) {
  const auto file = listed_backup(ctx, in.args.at(0));
  const HeldBackup held(ctx, file);
  send_json(res, restore_from(ctx, held.path()));
}

void restore_upload(const Ctx& ctx, const Input& in, Response& res) {
  if (!in.has_upload || in.upload_filename.empty()) return send_error(res, 400, "No file provided");
  send_json(res, restore_from(ctx, in.upload_path));
}

}  // namespace kovra
