// GET /api/health and POST /api/health/restore: whether the journal file is
// whole, the newest backup that is, how the last backups went, and the
// restore of a damaged journal from a good backup.
//
// The restore keeps the damaged file beside the new one as
// "trades.db.damaged-<time>" and never deletes it: what it still holds may
// be read back by hand.
#include <ctime>
#include <system_error>

#include "common/refusal.h"
#include "common/values.h"
#include "exchange/backups/backup_files.h"
#include "exchange/backups/backup_folder.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "store/journal_check.h"
#include "store/store.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

Json attempt_json(const std::optional<BackupAttempt>& a) {
  if (!a) return nullptr;
  return {{"failed", a->failed}, {"reason", a->reason}, {"at", a->at}};
}

// The newest time-stamped backup that reads as a complete document.
std::optional<std::string> last_good_backup(const Ctx& ctx) {
  for (const auto& f : listed_files(ctx))
    if (f.name.starts_with("kovra_backup_") && summarize_backup(f.path).complete) return f.name;
  return std::nullopt;
}

std::string file_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// Moves the journal and its WAL aside under one new name; the shared-memory
// index is rebuilt by SQLite and is dropped. Returns the new name.
std::string set_damaged_journal_aside(const Ctx& ctx) {
  std::string name = "trades.db.damaged-" + file_stamp();
  fs::path aside = ctx.data_dir / name;
  for (int n = 2; fs::exists(aside); ++n) aside = ctx.data_dir / (name + "-" + std::to_string(n));
  fs::rename(ctx.db_path, aside);
  std::error_code ec;
  fs::path wal = ctx.db_path.string() + "-wal";
  if (fs::exists(wal, ec)) fs::rename(wal, aside.string() + "-wal", ec);
  fs::remove(ctx.db_path.string() + "-shm", ec);
  return aside.filename().string();
}

}  // namespace

void journal_health(const Ctx& ctx, const Input&, Response& res) {
  // One reading of the state: the checker may finish between two.
  JournalState state = ctx.health ? ctx.health->state() : JournalState{};
  Json detail = state.checked ? Json(state.detail) : Json(nullptr);
  auto good = last_good_backup(ctx);
  send_json(res, {{"journal", state.damaged ? "damaged" : "ok"},
                  {"checked", state.checked},
                  {"detail", detail},
                  {"last_good_backup", good ? Json(*good) : Json(nullptr)},
                  {"last_backup", ctx.health ? attempt_json(ctx.health->last_backup()) : Json(nullptr)},
                  {"last_mirror", ctx.health ? attempt_json(ctx.health->last_mirror()) : Json(nullptr)}});
}

void restore_damaged_journal(const Ctx& ctx, const Input& in, Response& res) {
  if (!ctx.health || !ctx.health->damaged()) throw Refusal{409, "The journal is not damaged"};
  auto name = in.json.find("name");
  if (name == in.json.end() || !name->is_string()) throw Refusal{400, "Invalid name"};
  const auto file = listed_backup(ctx, name->get<std::string>());
  BackupCheck check = check_backup(file.path);
  if (!check.problems.empty()) throw Refusal{400, "The backup " + file.name + " is damaged too: " + check.problems[0]};
  const HeldBackup held(ctx, file);

  std::string kept = set_damaged_journal_aside(ctx);
  init_db(ctx.db_path);
  bool replaced = false;
  Json counts = import_document(ctx, held.path(), true, &replaced);
  JournalCheck after = check_journal(ctx.db_path);
  ctx.health->set_checked(after.damaged, after.detail);
  counts["restored_from"] = file.name;
  counts["damaged_file"] = kept;
  send_json(res, counts);
}

}  // namespace kovra
