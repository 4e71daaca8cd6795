// The image codec: libvips behind a small C interface, built as the module
// kovra_images.so that the program opens when it first needs an image. The
// program itself then starts without libvips and its hundred libraries, and
// pays for them only once a screenshot is stored or imported.
#include <glib.h>
#include <vips/vips8>
// After vips8: vector.h relies on the GLib types that vips.h brings in.
#include <vips/vector.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "images/image_limits.h"

namespace kovra {
namespace {

using log_fn = void (*)(int level, const char* message);
log_fn log_callback = nullptr;

void report(int level, const char* message) {
  if (log_callback) log_callback(level, message);
}

// vips reports decoder trouble (a damaged file it reads around) through
// GLib; it belongs in our log, not as stray lines on standard error.
void vips_log_handler(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    report(2, message);
  else if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE))
    report(1, message);
}

// vips is started once, by whichever thread first needs it. Its operation
// cache is switched off: every image is decoded once, and a cached result
// keyed by a buffer address could outlive the buffer. Each pipeline runs on
// one worker: with several, vips 8.14 now and then drops a decoder's error
// and passes a truncated file as whole (about 1 in 50 runs). Parallelism
// comes from thumbnailing several files at once instead; a single thumbnail
// is not slower for it, its decoders being sequential anyway.
// liborc (the run-time compiled SIMD code vips uses for resizing) frees its
// code regions without locking: thumbnails made on several threads at once
// (parallel uploads, the import's workers) corrupted the heap within a few
// thousand images. The plain C paths give the same images.
void ensure_vips() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (VIPS_INIT("kovra") != 0) return;
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    vips_vector_set_enabled(FALSE);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), vips_log_handler, nullptr);
    ready = true;
  });
  if (!ready) throw std::runtime_error("the image library could not be started");
}

// The text of a vips failure. vips keeps one error buffer for the process,
// so it is emptied after each failure to keep texts from piling up.
std::string vips_error_text(const vips::VError& e) {
  std::string text = e.what();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "the image library failed" : text;
}

enum class Loader { png, jpeg, gif, webp, bmp };

// vips recognises many more formats (SVG, PDF, TIFF, ...) that no chart
// screenshot needs and whose decoders widen what a crafted file can reach, so
// only these loaders are used. ImageMagick reads anything; it is kept for
// BMP alone.
Loader allowed_loader(std::string_view bytes) {
  const char* found = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!found) {
    vips_error_clear();
    throw std::runtime_error("not an image in a recognised format");
  }
  const std::string_view name = found;
  if (name == "VipsForeignLoadPngBuffer") return Loader::png;
  if (name == "VipsForeignLoadJpegBuffer") return Loader::jpeg;
  if (name == "VipsForeignLoadNsgifBuffer") return Loader::gif;
  if (name == "VipsForeignLoadWebpBuffer") return Loader::webp;
  if (name == "VipsForeignLoadMagickBuffer" && bytes.starts_with("BM")) return Loader::bmp;
  throw std::runtime_error("image format not allowed (" + std::string(name) + ")");
}

void check_pixel_count(std::uint64_t width, std::uint64_t height) {
  if (width * height > MAX_IMAGE_PIXELS)
    throw std::runtime_error("image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels exceeds the limit of " + std::to_string(MAX_IMAGE_PIXELS));
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// ImageMagick decodes the whole BMP while it reads the header, so the size is
// read from the file's own header before the decoder sees it.
void check_bmp_header(std::string_view bytes) {
  if (bytes.size() < 26) throw std::runtime_error("truncated BMP header");
  const std::uint32_t info_size = little_endian(bytes, 14, 4);
  if (info_size == 12) {  // the old OS/2 header: 16-bit sides
    check_pixel_count(little_endian(bytes, 18, 2), little_endian(bytes, 20, 2));
    return;
  }
  const auto width = static_cast<std::int32_t>(little_endian(bytes, 18, 4));
  const auto height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));  // negative: rows top-down
  if (width <= 0 || height == 0 || height == INT32_MIN) throw std::runtime_error("invalid BMP size");
  check_pixel_count(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(std::abs(height)));
}

// Opens the image lazily (the header only) and refuses it before any pixel
// is decoded when it has too many pixels: a small PNG may declare a
// 50,000 x 50,000 image. `bytes` must outlive the image. A damaged image fails
// when its pixels are read.
vips::VImage open_image(std::string_view bytes, Loader loader, int jpeg_shrink = 1) {
  if (loader == Loader::bmp) check_bmp_header(bytes);
  auto* options = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
  if (jpeg_shrink > 1) options->set("shrink", jpeg_shrink);
  vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "", options);
  check_pixel_count(static_cast<std::uint64_t>(image.width()), static_cast<std::uint64_t>(image.height()));
  return image;
}

// The colours as JPEG takes them, each pixel keeping its stored colour:
// alpha is dropped (never composited, so transparent areas show what they
// hold), CMYK becomes RGB by plain arithmetic with no colour profile, grey
// with alpha becomes RGB, grey and RGB pass unchanged. Palettes arrive
// expanded from the loaders.
vips::VImage jpeg_colours(vips::VImage image) {
  if (image.format() != VIPS_FORMAT_UCHAR)
    throw std::runtime_error(std::string("cannot write ") + vips_enum_nick(VIPS_TYPE_BAND_FORMAT, image.format()) +
                             " samples as JPEG");
  const int bands = image.bands();
  VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB;
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK && bands >= 4) {
    // R = (255 - C)(255 - K) / 255, and likewise G from M and B from Y.
    const vips::VImage ink = image.extract_band(0, vips::VImage::option()->set("n", 3)).linear(-1.0, 255.0);
    const vips::VImage black = image.extract_band(3).linear(-1.0, 255.0);
    image = (ink * black).linear(1.0 / 255.0, 0.0).rint().cast(VIPS_FORMAT_UCHAR);
  } else if (bands == 1) {
    interpretation = VIPS_INTERPRETATION_B_W;
  } else if (bands == 2) {
    const vips::VImage grey = image.extract_band(0);
    image = vips::VImage::bandjoin({grey, grey, grey});
  } else if (bands == 3 || bands == 4) {
    image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  } else {
    throw std::runtime_error("cannot write " + std::to_string(bands) + " bands as JPEG");
  }
  return image.copy(vips::VImage::option()->set("interpretation", interpretation));
}

// The largest JPEG decoding scale that keeps the image at least twice the
// target in each direction, so the final Lanczos step still has the detail
// it needs.
int jpeg_shrink_factor(int width, int height, std::pair<int, int> target) {
  for (int shrink : {8, 4, 2})
    if (width / shrink >= 2 * target.first && height / shrink >= 2 * target.second) return shrink;
  return 1;
}

// The thumbnail of an image already opened by open_image from `bytes`.
std::string thumbnail_of(std::string_view bytes, Loader loader, vips::VImage image, int size) {
  const auto target = thumbnail_size(image.width(), image.height(), size);
  if (loader == Loader::jpeg) {
    const int shrink = jpeg_shrink_factor(image.width(), image.height(), target);
    if (shrink > 1) image = open_image(bytes, loader, shrink);
  }
  image = jpeg_colours(image);
  if (target != std::pair{image.width(), image.height()}) {
    image = image.resize(static_cast<double>(target.first) / image.width(),
                         vips::VImage::option()
                             ->set("vscale", static_cast<double>(target.second) / image.height())
                             ->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (target != std::pair{image.width(), image.height()})
      throw std::runtime_error("resized to " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                               " instead of " + std::to_string(target.first) + " x " + std::to_string(target.second));
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", 80)->set("strip", true));
  const std::unique_ptr<void, decltype(&g_free)> owned(buffer, g_free);
  return std::string(static_cast<const char*>(buffer), length);
}

std::string thumbnail_jpeg(std::string_view bytes, int size) {
  ensure_vips();
  const Loader loader = allowed_loader(bytes);
  return thumbnail_of(bytes, loader, open_image(bytes, loader), size);
}

// True when every pixel decodes: with fail_on=error a truncated or corrupt
// file fails while its pixels are read.
bool decodes_whole(std::string_view bytes) {
  try {
    ensure_vips();
    const Loader loader = allowed_loader(bytes);
    (void)open_image(bytes, loader).avg();
    return true;
  } catch (const vips::VError& e) {
    vips_error_text(e);
  } catch (const std::exception&) {
  }
  return false;
}

// Hands a thumbnail to the program in memory it frees with kovra_images_free.
void hand_out(const std::string& jpeg, char** out, std::size_t* out_length) {
  *out = static_cast<char*>(std::malloc(jpeg.size() ? jpeg.size() : 1));
  if (!*out) throw std::runtime_error("out of memory");
  std::memcpy(*out, jpeg.data(), jpeg.size());
  *out_length = jpeg.size();
}

void copy_error(const std::string& text, char* error, std::size_t error_len) {
  if (error_len == 0) return;
  std::snprintf(error, error_len, "%s", text.c_str());
}

}  // namespace
}  // namespace kovra

extern "C" {

// Routes vips' own warnings to the program's log: level 1 warning, 2 error.
__attribute__((visibility("default"))) void kovra_images_set_log(void (*log)(int, const char*)) {
  kovra::log_callback = log;
}

// The thumbnail JPEG of an image in memory, fitting in size x size. Returns 1
// with *out (free with kovra_images_free) or 0 with the failure in `error`.
__attribute__((visibility("default"))) int kovra_images_thumbnail(const char* bytes, std::size_t length, int size,
                                                                  char** out, std::size_t* out_length, char* error,
                                                                  std::size_t error_len) {
  try {
    kovra::hand_out(kovra::thumbnail_jpeg(std::string_view(bytes, length), size), out, out_length);
    return 1;
  } catch (const vips::VError& e) {
    kovra::copy_error(kovra::vips_error_text(e), error, error_len);
  } catch (const std::exception& e) {
    kovra::copy_error(e.what(), error, error_len);
  }
  return 0;
}

// 1 when the bytes are a well-formed image of an allowed format within the
// pixel limit, verified by decoding every pixel.
__attribute__((visibility("default"))) int kovra_images_verify(const char* bytes, std::size_t length) {
  return kovra::decodes_whole(std::string_view(bytes, length)) ? 1 : 0;
}

// Verification and thumbnail from one decode, for images that must be
// well-formed to be kept (the import). The thumbnail pipeline runs the
// decoder over every row with fail_on=error, so a damaged file fails it as it
// fails kovra_images_verify. Only when that pass fails does a full decode
// decide whether the image or only its thumbnail is at fault (16-bit samples,
// say, decode but cannot be written as JPEG).
// Returns 1 with *out (free with kovra_images_free), 0 for a well-formed
// image without a thumbnail (the reason in `error`), -1 for bytes that are
// not a well-formed image of an allowed format within the pixel limit.
__attribute__((visibility("default"))) int kovra_images_verify_thumbnail(const char* bytes, std::size_t length,
                                                                         int size, char** out, std::size_t* out_length,
                                                                         char* error, std::size_t error_len) {
  const std::string_view view(bytes, length);
  std::string failure;
  try {
    kovra::ensure_vips();
    const kovra::Loader loader = kovra::allowed_loader(view);
    vips::VImage image = kovra::open_image(view, loader);
    try {
      kovra::hand_out(kovra::thumbnail_of(view, loader, image, size), out, out_length);
      return 1;
    } catch (const vips::VError& e) {
      failure = kovra::vips_error_text(e);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  } catch (const vips::VError& e) {
    kovra::vips_error_text(e);
    return -1;
  } catch (const std::exception&) {
    return -1;
  }
  if (!kovra::decodes_whole(view)) return -1;
  kovra::copy_error(failure, error, error_len);
  return 0;
}

__attribute__((visibility("default"))) void kovra_images_free(char* p) { std::free(p); }

}  // extern "C"
