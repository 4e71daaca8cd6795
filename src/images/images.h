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

// Verification as verify_image_bytes and the thumbnail text of the same
// bytes, from one decode. Nothing when the bytes are not a well-formed image;
// otherwise the thumbnail text, or "" with the reason in `failure` when none
// could be made (the caller logs it, knowing the file's path).
std::optional<std::string> verified_thumbnail(std::string_view bytes, std::string& failure, int size = 300);

// The MIME type of a stored image by the extension of its path (the last
// component from its last dot on, any letter case), or nullptr when the
// extension is not one of ALLOWED_IMAGE_EXTENSIONS.
const char* image_mime_type(std::string_view filepath);

// The image files of one request's "images" parts, written with their
// thumbnails before the request takes the store's write lock, so that no other
// writer waits while screenshots are decoded. Until keep() is called after the
// commit that stored their rows, the files are removed when this goes out of
// scope: a refused or failed request (a 404 found under the lock, a statement
// that fails, a 500) leaves no file without a row.
class StagedImages {
 public:
  StagedImages() = default;
  StagedImages(StagedImages&& other) noexcept;
  StagedImages& operator=(StagedImages&&) = delete;
  StagedImages(const StagedImages&) = delete;
  ~StagedImages();

  // Inserts the rows on the caller's open write transaction; sort order =
  // first_sort_order + the part's position. Throws when a row cannot be
  // inserted.
  void insert_rows(SQLite::Database& db, const std::string& trade_id, std::int64_t first_sort_order) const;
  // Call after the commit: the files now belong to their rows.
  void keep() { files_.clear(); }

 private:
  friend StagedImages stage_uploaded_images(const Ctx&, const std::vector<ImageUpload>&);
  struct File {
    std::string id;
    std::string filename;
    std::string_view bytes;  // the request's, written while staging
    std::int64_t position;
    std::filesystem::path path;
    std::string thumbnail;
  };
  std::vector<File> files_;
};

// Writes the files of one trade's uploaded images and makes their thumbnails
// on parallel threads. Uploads without a file name or with an extension that
// is not allowed are skipped but keep their position in the sort order.
// Throws when a file cannot be written (the files already written are
// removed).
StagedImages stage_uploaded_images(const Ctx& ctx, const std::vector<ImageUpload>& uploads);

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
