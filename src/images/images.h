// Chart images: the codec module, thumbnails, verification and the stored
// files in the uploads folder. Nothing here knows about HTTP.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "images/image_limits.h"

namespace kovra {

inline constexpr const char* ALLOWED_IMAGE_EXTENSIONS[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"};

// The largest image file an import stores.
inline constexpr std::uint64_t MAX_IMAGE_BYTES = 15728640;

// One uploaded image as the client named it, with its bytes.
struct ImageUpload {
  std::string_view filename;  // "" for a part that is not a file
  std::string_view bytes;
};

// Base64 text of a JPEG (quality 80) fitting in size x size, or "" on any
// failure (logged as a WARNING). Never throws. Safe to call from many
// threads at once.
std::string make_thumbnail(const std::filesystem::path& image_path, int size = 300);

// The thumbnails of several files, made on parallel threads, in the order of
// the paths.
std::vector<std::string> make_thumbnails(const std::vector<std::filesystem::path>& image_paths);

// True when the bytes are a well-formed image of an allowed format (PNG, JPEG,
// GIF, WebP, BMP) within MAX_IMAGE_PIXELS, verified by a full decode.
bool verify_image_bytes(std::string_view bytes);

// The MIME type of a stored image by the extension of its path (the last
// component from its last dot on, any letter case), or nullptr when the
// extension is not one of ALLOWED_IMAGE_EXTENSIONS.
const char* image_mime_type(std::string_view filepath);

// Stores the uploaded images of one trade, inside the caller's open write
// transaction; uploads without a file name or with an extension that is not
// allowed are skipped but keep their position in the sort order. Throws when
// a file or row cannot be written.
void save_uploaded_images(const Ctx& ctx, SQLite::Database& db, const std::string& trade_id,
                          const std::vector<ImageUpload>& uploads, std::int64_t first_sort_order);

// The file behind a stored `filepath`. When nothing exists at that path and
// its last component is an identifier plus an allowed extension, the file of
// that name in the current uploads folder (the journal folder was moved).
// Nothing when neither exists.
std::optional<std::filesystem::path> resolve_stored_path(const Ctx& ctx, const std::string& filepath);

// Removes files after the commit that deleted their rows; failures are the
// caller's to log, so each returns its error text ("" on success).
std::string remove_image_file(const Ctx& ctx, const std::string& filepath);

// The one place that turns a name made by the import into a path inside the
// uploads folder; nothing when the resolved path would lie outside it.
std::optional<std::filesystem::path> safe_uploads_path(const Ctx& ctx, const std::string& name);

}  // namespace kovra
