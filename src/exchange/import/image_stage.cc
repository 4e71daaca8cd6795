#include "exchange/import/image_stage.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/base64.h"
#include "common/log.h"
#include "common/values.h"
#include "exchange/import/rules.h"
#include "images/images.h"

namespace kovra::importing {

namespace {

// Writes the bytes to a new file: O_EXCL, so that no existing file (a stored
// image, or one another import is writing) is ever replaced.
// False when the name is taken; throws on other failures. Screenshots are
// the user's alone, whatever the umask.
bool write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
  }
  return true;
}

}  // namespace

// Decode, verify, confine, write, thumbnail: everything an image needs before
// its row, done on a worker thread without the database. The image is decoded
// once: the pass that makes its thumbnail is the one that verifies it.
void store_image_file(const Ctx& ctx, ThumbnailSpool& spool, ImageResult& r, const std::string& data) {
  try {
    auto bytes = base64_decode_strict(data);
    if (!bytes || bytes->size() > MAX_IMAGE_BYTES) {
      r.state = ImageState::ignored;
      return;
    }
    std::string thumbnail_failure;
    auto thumb = verified_thumbnail(*bytes, thumbnail_failure);
    if (!thumb) {
      r.state = ImageState::ignored;
      return;
    }
    for (;;) {
      auto path = safe_uploads_path(ctx, r.id + r.ext);
      if (!path) {
        r.state = ImageState::ignored;
        return;
      }
      if (write_new_file(*path, *bytes)) {
        r.filepath = *path;
        break;
      }
      r.id = new_uuid();  // a file without a row holds that name
    }
    if (!thumbnail_failure.empty())
      log_warning("make_thumbnail failed for %s: %s", r.filepath.c_str(), thumbnail_failure.c_str());
    r.thumb_size = thumb->size();
    r.thumb_at = spool.append(*thumb);
    r.state = ImageState::stored;
  } catch (const std::exception& e) {
    r.error = failure_kind(e) + ": " + e.what();
    r.state = ImageState::failed;  // a written file goes with the import's clean-up
  }
}
}  // namespace kovra::importing
