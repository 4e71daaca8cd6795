#include "trades/images.h"

#include <vips/vips8>
// After vips8: vector.h relies on the GLib types that vips.h brings in.
#include <vips/vector.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/base64.h"
#include "common/log.h"
#include "common/values.h"

namespace kovra {
namespace {

// The last component of a path written on any system: stored paths and
// client file names may use "/" or "\".
std::string_view _last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string _ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

bool _is_allowed_extension(std::string_view ext) {
  return std::find(std::begin(ALLOWED_IMAGE_EXTENSIONS), std::end(ALLOWED_IMAGE_EXTENSIONS), ext) !=
         std::end(ALLOWED_IMAGE_EXTENSIONS);
}

// The lower-cased extension of a client file name, "" when it has none:
// "chart.PNG" -> ".png", "a.b.jpeg" -> ".jpeg", "C:\shots\x.gif" -> ".gif",
// while ".png" and "..png" are names without an extension.
std::string _upload_extension(std::string_view filename) {
  const std::string_view component = _last_component(filename);
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view before = component.substr(0, dot);
  if (before.find_first_not_of('.') == std::string_view::npos) return "";
  return _ascii_lower(component.substr(dot));
}

bool _is_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void _write_whole_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}

// vips reports decoder trouble (a damaged file it reads around) through
// GLib; it belongs in our log, not as stray lines on standard error.
void _vips_log_handler(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    log_error("vips: %s", message);
  else if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE))
    log_warning("vips: %s", message);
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
void _ensure_vips() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (VIPS_INIT("kovra") != 0) return;
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    vips_vector_set_enabled(FALSE);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), _vips_log_handler, nullptr);
    ready = true;
  });
  if (!ready) throw std::runtime_error("the image library could not be started");
}

// The text of a vips failure. vips keeps one error buffer for the process,
// so it is emptied after each failure to keep texts from piling up.
std::string _vips_error_text(const vips::VError& e) {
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
Loader _allowed_loader(std::string_view bytes) {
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

void _check_pixel_count(std::uint64_t width, std::uint64_t height) {
  if (width * height > MAX_IMAGE_PIXELS)
    throw std::runtime_error("image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels exceeds the limit of " + std::to_string(MAX_IMAGE_PIXELS));
}

std::uint32_t _le(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// ImageMagick decodes the whole BMP while it reads the header, so the size is
// read from the file's own header before the decoder sees it.
void _check_bmp_header(std::string_view bytes) {
  if (bytes.size() < 26) throw std::runtime_error("truncated BMP header");
  const std::uint32_t info_size = _le(bytes, 14, 4);
  if (info_size == 12) {  // the old OS/2 header: 16-bit sides
    _check_pixel_count(_le(bytes, 18, 2), _le(bytes, 20, 2));
    return;
  }
  const auto width = static_cast<std::int32_t>(_le(bytes, 18, 4));
  const auto height = static_cast<std::int32_t>(_le(bytes, 22, 4));  // negative: rows top-down
  if (width <= 0 || height == 0 || height == INT32_MIN) throw std::runtime_error("invalid BMP size");
  _check_pixel_count(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(std::abs(height)));
}

// Opens the image lazily (the header only) and refuses it before any pixel
// is decoded when it has too many pixels: a small PNG may declare a
// 50,000 x 50,000 image. `bytes` must outlive the image. A damaged image fails
// when its pixels are read.
vips::VImage _open_image(std::string_view bytes, Loader loader, int jpeg_shrink = 1) {
  if (loader == Loader::bmp) _check_bmp_header(bytes);
  auto* options = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
  if (jpeg_shrink > 1) options->set("shrink", jpeg_shrink);
  vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "", options);
  _check_pixel_count(static_cast<std::uint64_t>(image.width()), static_cast<std::uint64_t>(image.height()));
  return image;
}

// The colours as JPEG takes them, each pixel keeping its stored colour:
// alpha is dropped (never composited, so transparent areas show what they
// hold), CMYK becomes RGB by plain arithmetic with no colour profile, grey
// with alpha becomes RGB, grey and RGB pass unchanged. Palettes arrive
// expanded from the loaders.
vips::VImage _jpeg_colours(vips::VImage image) {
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
int _jpeg_shrink(int width, int height, std::pair<int, int> target) {
  for (int shrink : {8, 4, 2})
    if (width / shrink >= 2 * target.first && height / shrink >= 2 * target.second) return shrink;
  return 1;
}

std::string _read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("the path is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open the file: ") + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(std::string("cannot read the file: ") + std::strerror(errno));
  return bytes;
}

std::string _thumbnail_jpeg(const std::string& bytes, int size) {
  _ensure_vips();
  const Loader loader = _allowed_loader(bytes);
  vips::VImage image = _open_image(bytes, loader);
  const auto target = thumbnail_size(image.width(), image.height(), size);
  if (loader == Loader::jpeg) {
    const int shrink = _jpeg_shrink(image.width(), image.height(), target);
    if (shrink > 1) image = _open_image(bytes, loader, shrink);
  }
  image = _jpeg_colours(image);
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

}  // namespace

std::pair<int, int> thumbnail_size(int width, int height, int box) {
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

std::string make_thumbnail(const std::filesystem::path& image_path, int size) {
  try {
    return base64_encode(_thumbnail_jpeg(_read_whole_file(image_path), size));
  } catch (const vips::VError& e) {
    log_warning("make_thumbnail failed for %s: %s", image_path.c_str(), _vips_error_text(e).c_str());
  } catch (const std::exception& e) {
    log_warning("make_thumbnail failed for %s: %s", image_path.c_str(), e.what());
  }
  return "";
}

std::vector<std::string> make_thumbnails(const std::vector<std::filesystem::path>& image_paths) {
  std::vector<std::string> thumbnails(image_paths.size());
  const std::size_t workers =
      std::min<std::size_t>(image_paths.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < workers; ++i)
      threads.emplace_back([&] {
        for (std::size_t k = next++; k < image_paths.size(); k = next++) thumbnails[k] = make_thumbnail(image_paths[k]);
      });
  }
  return thumbnails;
}

bool verify_image_bytes(std::string_view bytes) {
  try {
    _ensure_vips();
    const Loader loader = _allowed_loader(bytes);
    vips::VImage image = _open_image(bytes, loader);
    // Reading every pixel runs the decoder to the end; with fail_on=error a
    // truncated or corrupt file fails here.
    (void)image.avg();
    return true;
  } catch (const vips::VError& e) {
    _vips_error_text(e);
  } catch (const std::exception&) {
  }
  return false;
}

void save_uploaded_images(const Ctx& ctx, SQLite::Database& db, const std::string& trade_id,
                          const std::vector<const FilePart*>& parts, std::int64_t first_sort_order) {
  const std::filesystem::path folder = std::filesystem::absolute(ctx.uploads_dir);
  SQLite::Statement insert(db,
                           "INSERT INTO trade_images (id, trade_id, filename, filepath, thumbnail, sort_order) "
                           "VALUES (?, ?, ?, ?, ?, ?)");
  // Skipped parts keep their position, so sort orders follow the body order
  // with gaps.
  for (std::size_t position = 0; position < parts.size(); ++position) {
    const FilePart& part = *parts[position];
    if (part.filename.empty()) continue;
    const std::string ext = _upload_extension(part.filename);
    if (!_is_allowed_extension(ext)) continue;

    const std::string id = new_uuid();
    const std::filesystem::path path = folder / (id + ext);
    _write_whole_file(path, part.content);
    const std::string thumbnail = make_thumbnail(path);

    insert.reset();
    insert.bind(1, id);
    insert.bind(2, trade_id);
    insert.bind(3, part.filename);
    insert.bind(4, path.string());
    insert.bind(5, thumbnail);
    insert.bind(6, static_cast<std::int64_t>(first_sort_order + static_cast<std::int64_t>(position)));
    insert.exec();
  }
}

// A journal folder moved as a whole keeps its files under their names, while
// the rows still hold the old absolute paths: only a name this program made
// (identifier plus allowed extension) is looked up in the current folder, so
// an arbitrary stored name never reaches into it.
std::optional<std::filesystem::path> resolve_stored_path(const Ctx& ctx, const std::string& filepath) {
  if (filepath.empty()) return std::nullopt;
  const std::filesystem::path stored(filepath);
  if (_is_regular_file(stored)) return stored;

  const std::string_view name = _last_component(filepath);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (!is_valid_uuid(name.substr(0, dot)) || !_is_allowed_extension(name.substr(dot))) return std::nullopt;
  std::filesystem::path moved = ctx.uploads_dir / std::string(name);
  if (_is_regular_file(moved)) return moved;
  return std::nullopt;
}

std::string remove_image_file(const Ctx& ctx, const std::string& filepath) {
  const auto path = resolve_stored_path(ctx, filepath);
  if (!path) return "No such file or directory: '" + filepath + "'";
  std::error_code ec;
  if (!std::filesystem::remove(*path, ec)) return ec ? ec.message() : "No such file or directory: '" + filepath + "'";
  return "";
}

}  // namespace kovra
