// The image stage of the import: each image entry is decoded, verified,
// written under the uploads folder and thumbnailed on a few worker threads
// while the document is still being read. Thumbnails wait in a spool file
// until the write phase inserts their rows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/ctx.h"
#include "common/work_queue.h"

namespace kovra::importing {

namespace fs = std::filesystem;

// Base64 text waiting for or inside the image workers; bounds memory
// whatever the document's size (one larger image is still let through).
constexpr std::size_t MAX_BYTES_IN_FLIGHT = 16u << 20;
constexpr unsigned MAX_IMAGE_WORKERS = 8;

// Thumbnails of a large import would not fit the memory bound, so they wait
// in a temporary file until their rows are inserted.
class ThumbnailSpool {
 public:
  explicit ThumbnailSpool(fs::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path_.string());
  }
  ~ThumbnailSpool() {
    ::close(fd_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  ThumbnailSpool(const ThumbnailSpool&) = delete;
  ThumbnailSpool& operator=(const ThumbnailSpool&) = delete;

  // Thread-safe.
  std::uint64_t append(const std::string& text) {
    std::uint64_t at = end_.fetch_add(text.size());
    write_all(text.data(), text.size(), at);
    return at;
  }
  std::string read(std::uint64_t at, std::size_t size) const {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(at + done));
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "cannot read thumbnails");
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  void write_all(const char* data, std::size_t size, std::uint64_t at) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "cannot write thumbnails");
      done += static_cast<std::size_t>(n);
    }
  }
  fs::path path_;
  int fd_ = -1;
  std::atomic<std::uint64_t> end_{0};
};

enum class ImageState { pending, ignored, stored, failed };

// One image entry on its way to a file and a row. Written by one worker,
// read by the import thread after the workers are drained.
struct ImageResult {
  ImageState state = ImageState::pending;
  std::string id;
  std::string ext;
  std::optional<std::string> filename;  // nothing: the identifier and extension
  std::int64_t sort_order = 0;
  fs::path filepath;
  std::uint64_t thumb_at = 0;
  std::size_t thumb_size = 0;
  std::string error;
  bool committed = false;
};

// The threads that run the image jobs: a WorkQueue whose budget is
// MAX_BYTES_IN_FLIGHT of Base64 text, each job weighing its text's bytes.
inline std::unique_ptr<WorkQueue> image_workers() {
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_IMAGE_WORKERS);
  return std::make_unique<WorkQueue>(n, MAX_BYTES_IN_FLIGHT);
}

// Decode, verify, confine, write, thumbnail: everything an image needs before
// its row, done on a worker thread without the database. Never throws: a
// failure is left in `r`.
void store_image_file(const Ctx& ctx, ThumbnailSpool& spool, ImageResult& r, const std::string& data);

}  // namespace kovra::importing
