// GET and PUT /api/backups/mirror {"folder": ...}: the second folder that
// every backup is also written to (a USB disk, a folder a sync program keeps
// elsewhere), and how the last copy there went.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/refusal.h"
#include "common/values.h"
#include "exchange/backups/backups.h"
#include "store/settings.h"
#include "store/store.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

constexpr size_t MAX_FOLDER_BYTES = 4096;

Json mirror_answer(const Ctx& ctx, const std::string& folder) {
  Json last = nullptr;
  if (auto a = ctx.health ? ctx.health->last_mirror() : std::nullopt)
    last = {{"failed", a->failed}, {"reason", a->reason}, {"at", a->at}};
  return {{"folder", folder}, {"last_mirror", last}};
}

// True when `inner` is `outer` or lies inside it.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++i, ++o)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// The folder a user chose, made canonical; refused when it cannot hold the
// backups.
std::string checked_folder(const Ctx& ctx, const std::string& text) {
  if (text.size() > MAX_FOLDER_BYTES) throw Refusal{400, "folder too long (max 4096 bytes)"};
  fs::path folder = text;
  if (!folder.is_absolute()) throw Refusal{400, "folder must be an absolute path"};
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Refusal{400, "Folder not found"};
  folder = fs::canonical(folder, ec);
  if (ec) throw Refusal{400, "Folder not found"};
  fs::path data = fs::canonical(ctx.data_dir, ec);
  if (!ec && (within(folder, data) || within(data, folder)))
    throw Refusal{400, "The second folder must be outside the journal's data folder"};
  // A probe file tells a read-only folder or disk before the first backup.
  fs::path probe = folder / ("kovra_probe_" + new_uuid() + ".tmp");
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw Refusal{400, std::string("The folder cannot be written: ") + std::strerror(errno)};
  ::close(fd);
  fs::remove(probe, ec);
  return folder.string();
}

}  // namespace

void get_backup_mirror(const Ctx& ctx, const Input&, Response& res) {
  auto db = get_db(ctx.db_path);
  send_json(res, mirror_answer(ctx, read_setting(db, MIRROR_FOLDER_KEY)));
}

void put_backup_mirror(const Ctx& ctx, const Input& in, Response& res) {
  auto it = in.json.find("folder");
  if (it == in.json.end() || !(it->is_string() || it->is_null())) throw Refusal{400, "Invalid folder"};
  std::string text = it->is_null() ? "" : unicode_trim(it->get<std::string>());
  std::string folder = text.empty() ? "" : checked_folder(ctx, text);
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    write_setting(db, MIRROR_FOLDER_KEY, folder);
    tx.commit();
  }
  send_json(res, mirror_answer(ctx, folder));
}

}  // namespace kovra
