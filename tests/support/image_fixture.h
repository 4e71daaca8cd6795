// Image fixtures made with libvips, for the tests that store screenshots.
#pragma once

#include <vips/vips8>

#include <stdexcept>
#include <string>

namespace kovra::test {

// The bytes of `image` written in the format of `suffix` (".png", ".jpg"...).
inline std::string encoded_image(const vips::VImage& image, const char* suffix) {
  static const bool started = VIPS_INIT("kovra-test") == 0;
  if (!started) throw std::runtime_error("libvips could not be started");
  void* buffer = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(suffix, &buffer, &length);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

}  // namespace kovra::test
