// Placeholder until the thumbnail code lands.
#include "trades/images.h"

namespace kovra {
std::string make_thumbnail(const std::filesystem::path&, int) { return ""; }
bool verify_image_bytes(std::string_view) { return false; }
std::pair<int, int> thumbnail_size(int w, int h, int) { return {w, h}; }
}  // namespace kovra
