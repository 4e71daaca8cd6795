// Limits and the size rule shared by the image code in the program and in
// its image module.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kovra {

// Images with more pixels than this are not decoded (decompression bombs).
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 100000000;

// The thumbnail's target size for a source of width x height in a box.
inline std::pair<int, int> thumbnail_size(int width, int height, int box = 300) {
  if (width <= box && height <= box) return {width, height};
  // The long side becomes the box; the short side is the floor or ceiling of
  // its exact share, whichever keeps the aspect ratio closer (floor on a tie).
  const bool wide = width > height;
  const std::int64_t longer = wide ? width : height;
  const std::int64_t shorter = wide ? height : width;
  const std::int64_t exact = box * shorter;  // the short side is exact / longer
  const std::int64_t floor = std::max<std::int64_t>(1, exact / longer);
  const std::int64_t ceil = std::max<std::int64_t>(1, (exact + longer - 1) / longer);
  // Distance of the candidate ratio from the source's, without division.
  // Wide: |box / s - longer / shorter| is |exact - longer * s| / (s * shorter).
  // Tall: |s / box - shorter / longer| is |exact - longer * s| / (box * longer).
  const auto distance = [&](std::int64_t s, std::int64_t other) {
    const std::int64_t gap = exact > longer * s ? exact - longer * s : longer * s - exact;
    return wide ? gap * other : gap;
  };
  const int side = static_cast<int>(distance(ceil, floor) < distance(floor, ceil) ? ceil : floor);
  return wide ? std::pair{box, side} : std::pair{side, box};
}

}  // namespace kovra
