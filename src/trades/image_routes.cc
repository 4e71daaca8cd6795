// The two routes of a single chart image: deleting one image of a trade of
// the active account, and sending the full-size file of any stored image.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/refusal.h"
#include "common/values.h"
#include "images/images.h"
#include "store/store.h"
#include "trades/trades.h"

namespace kovra {
namespace {

// A stored file never changes under its name, so the browser may keep it.
constexpr const char* FULL_IMAGE_CACHE_CONTROL = "private, max-age=86400, immutable";

// Only allowed extensions are ever stored; anything else is sent as bytes.
std::string full_image_content_type(const std::filesystem::path& path) {
  const char* type = image_mime_type(path.string());
  return type ? type : "application/octet-stream";
}

// The image id of the path, lower-cased; refused when it is not one.
std::string path_image_id(const Input& in) {
  auto id = normalize_uuid(in.args.at(0));
  if (!id) throw Refusal{400, "Invalid image id"};
  return *id;
}

}  // namespace

void delete_image(const Ctx& ctx, const Input& in, Response& res) {
  const auto id = path_image_id(in);
  std::string filepath;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    auto account = get_active_account_id(db);
    if (!account) return send_error(res, 404, "Image not found");
    // Only an image of a trade of the active account can be deleted here.
    SQLite::Statement find(db, R"(SELECT i.filepath FROM trade_images i JOIN trades t ON t.id = i.trade_id
WHERE i.id = ? AND t.account_id = ?)");
    find.bind(1, id);
    find.bind(2, *account);
    if (!find.executeStep()) return send_error(res, 404, "Image not found");
    filepath = find.getColumn(0).getString();

    SQLite::Statement del(db, "DELETE FROM trade_images WHERE id = ?");
    del.bind(1, id);
    del.exec();
    tx.commit();
  }
  // The row's removal is committed before the file goes, so a failure can
  // leave a file without a row, never a row without its file.
  std::string failure = remove_image_file(ctx, filepath);
  if (!failure.empty()) log_warning("orphan image file after delete %s: %s", id.c_str(), failure.c_str());
  send_json(res, {{"status", "deleted"}});
}

void get_full_image(const Ctx& ctx, const Input& in, Response& res) {
  const auto id = path_image_id(in);
  std::optional<std::string> filepath;
  {
    auto db = get_db(ctx.db_path);
    // Not scoped to the active account: any stored image is served.
    SQLite::Statement find(db, "SELECT filepath FROM trade_images WHERE id = ?");
    find.bind(1, id);
    if (find.executeStep()) filepath = find.getColumn(0).getString();
  }
  auto file = filepath ? resolve_stored_path(ctx, *filepath) : std::nullopt;
  if (!file || !send_file(in, res, *file, full_image_content_type(*file), FULL_IMAGE_CACHE_CONTROL))
    send_error(res, 404, "Image not found");
}

}  // namespace kovra
