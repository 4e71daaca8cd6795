// POST /api/import (multipart, part "file"), and the import of one document
// that the restore routes share.
#include <system_error>

#include "common/refusal.h"
#include "common/values.h"
#include "exchange/exchange.h"
#include "exchange/import/import.h"
#include "store/store.h"

namespace kovra::importing {

// Runs one import in order: parse the upload, check its origin, store the rows, then delete image
// files left without a committed row. The two lookups are prepared once and rerun through
// exists().
Import::Import(const Ctx& ctx, SQLite::Database& db)
    : ctx_(ctx),
      db_(db),
      spool_(ctx.data_dir / ("import_" + new_uuid() + ".thumbs.tmp")),
      trade_exists_(db, "SELECT 1 FROM trades WHERE id = ?"),
      image_exists_(db, "SELECT 1 FROM trade_images WHERE id = ?") {}

Import::~Import() {
  // Jobs write into results_, so the queue must go before the loop reads it.
  workers_.reset();
  for (const auto& r : results_) {
    if (r.committed || r.filepath.empty()) continue;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove(r.filepath, ec);
  }
}

bool Import::exists(SQLite::Statement& query, const std::string& id) {
  // SQLite refuses to bind a statement still mid-step, as after an exception.
  query.reset();
  query.bind(1, id);
  bool found = query.executeStep();
  query.reset();  // a statement left open would pin an old snapshot
  return found;
}

}  // namespace kovra::importing

namespace kovra {

using importing::Import;
namespace fs = std::filesystem;

Json import_document(const Ctx& ctx, const fs::path& file, bool restore, bool* replaced) {
  auto db = get_db(ctx.db_path);
  // Declared after db, so its statements are finalized before the connection closes, also when a
  // Refusal is thrown.
  Import import(ctx, db);
  if (!import.read_document(file)) throw Refusal{400, "Invalid file format"};
  // These flags start false, so this check must follow the parse.
  if (!import.is_our_document()) throw Refusal{400, "Not a valid Kovra Journal export file"};
  return import.store(restore, replaced);
}

void import_data(const Ctx& ctx, const Input& in, Response& res) {
  if (!in.has_upload || in.upload_filename.empty()) return send_error(res, 400, "No file provided");
  send_json(res, import_document(ctx, in.upload_path, false, nullptr));
}

}  // namespace kovra
