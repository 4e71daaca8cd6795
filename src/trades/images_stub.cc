// Placeholder until the image code lands.
#include "common/base64.h"
#include "trades/images.h"

namespace kovra {
std::string make_thumbnail(const std::filesystem::path&, int) { return ""; }
bool verify_image_bytes(std::string_view) { return false; }
std::pair<int, int> thumbnail_size(int w, int h, int) { return {w, h}; }
void save_uploaded_images(const Ctx&, SQLite::Database&, const std::string&, const std::vector<const FilePart*>&,
                          std::int64_t) {}
std::optional<std::filesystem::path> resolve_stored_path(const Ctx&, const std::string&) { return std::nullopt; }
std::string remove_image_file(const Ctx&, const std::string&) { return ""; }
std::string base64_encode(std::string_view) { return ""; }
void base64_encode_append(std::string&, std::string_view) {}
std::optional<std::string> base64_decode_strict(std::string_view) { return std::nullopt; }
}  // namespace kovra
