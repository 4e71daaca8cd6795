#include "images/images.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/base64.h"
#include "common/log.h"
#include "common/values.h"
#include "store/trade_rows.h"

namespace kovra {
namespace {

// The last component of a path written on any system: stored paths and
// client file names may use "/" or "\".
std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_allowed_extension(std::string_view ext) {
  return std::find(std::begin(ALLOWED_IMAGE_EXTENSIONS), std::end(ALLOWED_IMAGE_EXTENSIONS), ext) !=
         std::end(ALLOWED_IMAGE_EXTENSIONS);
}

// The lower-cased extension of a client file name, "" when it has none:
// "chart.PNG" -> ".png", "a.b.jpeg" -> ".jpeg", "C:\shots\x.gif" -> ".gif",
// while ".png" and "..png" are names without an extension.
std::string upload_extension(std::string_view filename) {
  const std::string_view component = last_component(filename);
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view before = component.substr(0, dot);
  if (before.find_first_not_of('.') == std::string_view::npos) return "";
  return ascii_lower(component.substr(dot));
}

bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void write_whole_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("the path is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open the file: ") + std::strerror(errno));
  // Read in one piece: a screenshot is megabytes, which a character-by-
  // character stream iterator takes tens of milliseconds to copy.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error(std::string("cannot read the file: ") + std::strerror(errno));
  return std::move(bytes).str();
}

// The image codec lives in kovra_images.so beside the executable, opened on
// first use: the program starts without libvips, and where the module is
// missing every image is still stored, only without a thumbnail.
struct ImageCodec {
  int (*thumbnail)(const char*, std::size_t, int, char**, std::size_t*, char*, std::size_t) = nullptr;
  int (*verify)(const char*, std::size_t) = nullptr;
  int (*verify_thumbnail)(const char*, std::size_t, int, char**, std::size_t*, char*, std::size_t) = nullptr;
  void (*release)(char*) = nullptr;
};

void codec_log(int level, const char* message) {
  if (level >= 2)
    log_error("vips: %s", message);
  else
    log_warning("vips: %s", message);
}

const ImageCodec& loaded_codec() {
  static std::once_flag once;
  static ImageCodec codec;
  static std::string failure;
  std::call_once(once, [] {
    std::error_code ec;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    void* handle = dlopen((folder / "kovra_images.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failure = std::string("the image module could not be loaded: ") + (why ? why : "unknown reason");
      return;
    }
    auto set_log = reinterpret_cast<void (*)(void (*)(int, const char*))>(dlsym(handle, "kovra_images_set_log"));
    codec.thumbnail = reinterpret_cast<decltype(codec.thumbnail)>(dlsym(handle, "kovra_images_thumbnail"));
    codec.verify = reinterpret_cast<decltype(codec.verify)>(dlsym(handle, "kovra_images_verify"));
    codec.verify_thumbnail =
        reinterpret_cast<decltype(codec.verify_thumbnail)>(dlsym(handle, "kovra_images_verify_thumbnail"));
    codec.release = reinterpret_cast<decltype(codec.release)>(dlsym(handle, "kovra_images_free"));
    if (!set_log || !codec.thumbnail || !codec.verify || !codec.verify_thumbnail || !codec.release) {
      codec = ImageCodec{};
      failure = "the image module is incomplete";
      return;
    }
    set_log(codec_log);
  });
  if (!codec.thumbnail) throw std::runtime_error(failure);
  return codec;
}

// Runs job(i) for i in [0, count) on up to one thread per processor; the
// first failure is rethrown once every job has ended.
template <class Job>
void in_parallel(std::size_t count, Job job) {
  const std::size_t workers = std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < workers; ++i)
      threads.emplace_back([&] {
        for (std::size_t k = next++; k < count; k = next++) {
          try {
            job(k);
          } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
          }
        }
      });
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

namespace {

// The thumbnail text of an image file's bytes; failures are logged as
// make_thumbnail logs them, with the file's path.
std::string thumbnail_text(const std::filesystem::path& image_path, std::string_view bytes, int size) {
  try {
    const ImageCodec& codec = loaded_codec();
    char* jpeg = nullptr;
    std::size_t length = 0;
    char error[512] = {0};
    if (!codec.thumbnail(bytes.data(), bytes.size(), size, &jpeg, &length, error, sizeof error))
      throw std::runtime_error(error[0] ? error : "the image library failed");
    const std::unique_ptr<char, void (*)(char*)> owned(jpeg, codec.release);
    return base64_encode(std::string_view(jpeg, length));
  } catch (const std::exception& e) {
    log_warning("make_thumbnail failed for %s: %s", image_path.c_str(), e.what());
  }
  return "";
}

}  // namespace

std::string make_thumbnail(const std::filesystem::path& image_path, int size) {
  std::string bytes;
  try {
    bytes = read_whole_file(image_path);
  } catch (const std::exception& e) {
    log_warning("make_thumbnail failed for %s: %s", image_path.c_str(), e.what());
    return "";
  }
  return thumbnail_text(image_path, bytes, size);
}

std::vector<std::string> make_thumbnails(const std::vector<std::filesystem::path>& image_paths) {
  std::vector<std::string> thumbnails(image_paths.size());
  in_parallel(image_paths.size(), [&](std::size_t k) { thumbnails[k] = make_thumbnail(image_paths[k]); });
  return thumbnails;
}

bool verify_image_bytes(std::string_view bytes) {
  try {
    return loaded_codec().verify(bytes.data(), bytes.size()) == 1;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> verified_thumbnail(std::string_view bytes, std::string& failure, int size) {
  const ImageCodec* codec = nullptr;
  try {
    codec = &loaded_codec();
  } catch (const std::exception&) {
    return std::nullopt;  // without the image library nothing can be verified
  }
  char* jpeg = nullptr;
  std::size_t length = 0;
  char error[512] = {0};
  const int verdict = codec->verify_thumbnail(bytes.data(), bytes.size(), size, &jpeg, &length, error, sizeof error);
  if (verdict < 0) return std::nullopt;
  if (verdict == 0) {
    failure = error[0] ? error : "the image library failed";
    return std::string();
  }
  const std::unique_ptr<char, void (*)(char*)> owned(jpeg, codec->release);
  return base64_encode(std::string_view(jpeg, length));
}

StagedImages::StagedImages(StagedImages&& other) noexcept : files_(std::move(other.files_)) { other.files_.clear(); }

StagedImages::~StagedImages() {
  for (const File& file : files_) {
    std::error_code ec;
    if (!std::filesystem::remove(file.path, ec) && ec)
      log_warning("could not remove the image file of a request that stored nothing %s: %s", file.path.c_str(),
                  ec.message().c_str());
  }
}

void StagedImages::insert_rows(SQLite::Database& db, const std::string& trade_id, std::int64_t first_sort_order) const {
  TradeRows rows(db);
  for (const File& file : files_)
    rows.insert_image({file.id, trade_id, file.filename, file.path.native(), file.thumbnail,
                       static_cast<std::int64_t>(first_sort_order + file.position)});
}

StagedImages stage_uploaded_images(const Ctx& ctx, const std::vector<ImageUpload>& uploads) {
  const std::filesystem::path folder = std::filesystem::absolute(ctx.uploads_dir);
  StagedImages staged;
  // Skipped parts keep their position, so sort orders follow the body order
  // with gaps.
  for (std::size_t position = 0; position < uploads.size(); ++position) {
    const ImageUpload& upload = uploads[position];
    if (upload.filename.empty()) continue;
    const std::string ext = upload_extension(upload.filename);
    if (!is_allowed_extension(ext)) continue;
    std::string id = new_uuid();
    std::filesystem::path path = folder / (id + ext);
    staged.files_.push_back({std::move(id),
                             std::string(upload.filename),
                             upload.bytes,
                             static_cast<std::int64_t>(position),
                             std::move(path),
                             {}});
  }
  // Each file is written and thumbnailed on its own thread: a request's
  // screenshots take about as long as its largest one. A file that was not
  // written is removed with the others, harmlessly.
  in_parallel(staged.files_.size(), [&](std::size_t k) {
    StagedImages::File& file = staged.files_[k];
    write_whole_file(file.path, file.bytes);
    // From the bytes just written, which the file now holds, without
    // reading them back.
    file.thumbnail = thumbnail_text(file.path, file.bytes, 300);
  });
  return staged;
}

// A journal folder moved as a whole keeps its files under their names, while
// the rows still hold the old absolute paths: only a name this program made
// (identifier plus allowed extension) is looked up in the current folder, so
// an arbitrary stored name never reaches into it.
const char* image_mime_type(std::string_view filepath) {
  const std::string_view name = last_component(filepath);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string ext = ascii_lower(name.substr(dot));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return nullptr;
}

std::optional<std::filesystem::path> resolve_stored_path(const Ctx& ctx, const std::string& filepath) {
  if (filepath.empty()) return std::nullopt;
  const std::filesystem::path stored(filepath);
  if (regular_file_exists(stored)) return stored;

  const std::string_view name = last_component(filepath);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (!is_valid_uuid(name.substr(0, dot)) || !is_allowed_extension(name.substr(dot))) return std::nullopt;
  std::filesystem::path moved = ctx.uploads_dir / std::string(name);
  if (regular_file_exists(moved)) return moved;
  return std::nullopt;
}

std::string remove_image_file(const Ctx& ctx, const std::string& filepath) {
  const auto path = resolve_stored_path(ctx, filepath);
  if (!path) return "No such file or directory: '" + filepath + "'";
  std::error_code ec;
  if (!std::filesystem::remove(*path, ec)) return ec ? ec.message() : "No such file or directory: '" + filepath + "'";
  return "";
}

namespace {

// The real absolute path: "." and ".." removed and every symbolic link
// followed, also one whose target does not exist (weakly_canonical stops at
// the first missing component and would not follow a dangling link).
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path, int& links) {
  std::filesystem::path out = "/";
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    std::filesystem::path next = out / part;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(next, ec))) {
      if (++links > 40) return std::nullopt;
      std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (ec) return std::nullopt;
      auto resolved = real_path(target.is_absolute() ? target : out / target, links);
      if (!resolved) return std::nullopt;
      out = *resolved;
    } else {
      out = next;
    }
  }
  return out;
}

}  // namespace

// The one place that turns a name made by the import into a path: the
// joined path and the uploads folder are both resolved, and only a path
// inside the folder is accepted. "../x.png", "a/../../x", or a link inside
// uploads that points elsewhere, all end outside and are refused.
std::optional<std::filesystem::path> safe_uploads_path(const Ctx& ctx, const std::string& name) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::absolute(ctx.uploads_dir, ec);
  if (ec) return std::nullopt;
  int links = 0;
  auto folder = real_path(base, links);
  links = 0;
  auto target = real_path(base / name, links);
  if (!folder || !target) return std::nullopt;
  const std::string& f = folder->native();
  const std::string& t = target->native();
  if (t == f) return target;
  if (t.size() > f.size() && t.compare(0, f.size(), f) == 0 && (f.back() == '/' || t[f.size()] == '/')) return target;
  return std::nullopt;
}

}  // namespace kovra
