// The frame's multipart/form-data reader, on libmicrohttpd's post processor.
#include "http/multipart.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <unistd.h>

#include <cerrno>

#include "common/values.h"
#include "http/server.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// The post processor's buffer: a part's headers must fit in it, so a part
// whose headers pass it refuses the request.
constexpr size_t MULTIPART_BUFFER = 8 * 1024;
// The streamed part is written to its temporary file in pieces of this size.
constexpr size_t UPLOAD_WRITE_BYTES = 1024 * 1024;
// The streamed part of one request: data/import_<uuid>.upload.tmp.
constexpr std::string_view UPLOAD_PREFIX = "import_";
// on_part builds the temporary file's name from this and the prefix, and remove_abandoned_uploads
// recognises leftovers by the same two strings, so both sides change together.
constexpr std::string_view UPLOAD_SUFFIX = ".upload.tmp";

// The boundary parameter of a multipart Content-Type, quotes removed.
std::string multipart_boundary(std::string_view content_type) {
  // The lower-cased copy only locates the parameter; the value is cut from the original text
  // because a boundary is case-sensitive. For "boundary=aB3; charset=x" the result is "aB3". A
  // quoted value with no closing quote runs to the end of the header.
  std::string lower = ascii_lower(content_type);
  size_t at = lower.find("boundary=");
  if (at == std::string::npos) return "";
  std::string_view value = content_type.substr(at + 9);
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    return std::string(value.substr(0, value.find('"')));
  }
  return std::string(value.substr(0, value.find_first_of("; \t")));
}

MHD_Result on_part_data(void* cls, MHD_ValueKind, const char* key, const char* filename, const char* content_type,
                        const char*, const char* data, uint64_t offset, size_t size);

}  // namespace

MultipartReader::MultipartReader(MHD_Connection* conn, std::string_view content_type, bool stream_file_part, Input& in,
                                 const fs::path& data_dir)
    : in_(in), data_dir_(data_dir), stream_file_part_(stream_file_part) {
  // Without a boundary, or when the library refuses the request, post_ stays null and the outcome
  // is malformed from the start. take and finish both check the outcome first, so neither touches
  // the null processor.
  std::string boundary = multipart_boundary(content_type);
  close_delimiter_ = "--" + boundary + "--";
  if (!boundary.empty()) post_ = MHD_create_post_processor(conn, MULTIPART_BUFFER, on_part_data, this);
  if (!post_) outcome_ = Outcome::malformed;
}

MultipartReader::~MultipartReader() {
  // post_ is still set here when finish never ran or returned before destroying it. The descriptor
  // is closed before its file is removed, and the error code keeps the removal from throwing out
  // of a destructor. in_ has to outlive the reader, since its path is read here.
  if (post_) MHD_destroy_post_processor(post_);
  upload_.reset();
  if (!in_.upload_path.empty()) {
    std::error_code ec;
    fs::remove(in_.upload_path, ec);
  }
}

void MultipartReader::take(const char* data, size_t size) {
  if (outcome_ != Outcome::reading) return;
  tail_.append(data, size);
  // Room for the delimiter and 16 bytes of white space after it: boundary "abc" gives "--abc--", 7
  // bytes, so the last 23 are kept. The delimiter may be split between two pieces, which is why
  // the tail is carried across calls.
  size_t keep = close_delimiter_.size() + 16;
  if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
  // A false from on_part also makes this call fail, but by then the outcome is too_large or
  // write_failed, and that more exact reason must not be overwritten.
  if (MHD_post_process(post_, data, size) != MHD_YES && outcome_ == Outcome::reading) outcome_ = Outcome::malformed;
}

MultipartReader::Outcome MultipartReader::finish() {
  if (outcome_ != Outcome::reading) return outcome_;
  // Destroying the processor reports whether the parsing ended properly. post_ is cleared next so
  // that the destructor does not destroy it a second time.
  bool ok = MHD_destroy_post_processor(post_) == MHD_YES;
  post_ = nullptr;
  if (outcome_ != Outcome::reading) return outcome_;  // the last part's data failed
  // The body must end with its closing delimiter (white space after it
  // allowed): a body cut off, or one whose boundary never appears, is
  // malformed.
  std::string_view t = tail_;
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n' || t.back() == ' ' || t.back() == '\t'))
    t.remove_suffix(1);
  bool closed = t.size() >= close_delimiter_.size() && t.substr(t.size() - close_delimiter_.size()) == close_delimiter_;
  if (!ok || !closed) {
    // upload_ is still open here only if the streamed part was the last one; on_part closes it
    // when another part follows. The result of close counts as well, since a write error may
    // surface only then.
    outcome_ = Outcome::malformed;
  } else if (upload_ && (!flush_upload() || upload_.close() != 0)) {
    outcome_ = Outcome::write_failed;
  }
  // Swapping gives the buffer's memory back before the handler runs, where clear would keep its
  // capacity.
  std::string().swap(upload_buffer_);
  return outcome_;
}

bool MultipartReader::flush_upload() {
  const char* data = upload_buffer_.data();
  size_t size = upload_buffer_.size();
  while (size > 0) {
    // write may take only part of the data, so the loop advances by what was taken. A result of
    // zero counts as a failure, which keeps the loop from spinning.
    ssize_t n = ::write(upload_.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outcome_ = Outcome::write_failed;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  upload_buffer_.clear();
  return true;
}

bool MultipartReader::on_part(const char* name, const char* filename, const char* content_type, const char* data,
                              uint64_t offset, size_t size) {
  // The library calls again for each further piece of the same part with a growing offset, so only
  // offset 0 opens a new one.
  if (offset == 0) {  // a new part
    if (upload_) {    // the streamed part has ended
      if (!flush_upload()) return false;
      if (upload_.close() != 0) {
        outcome_ = Outcome::write_failed;
        return false;
      }
    }
    std::string part_name = name ? name : "";
    // has_upload is never reset, so a second part named "file" goes to memory like any other part.
    if (stream_file_part_ && part_name == "file" && !in_.has_upload) {
      in_.has_upload = true;
      in_.upload_filename = filename ? filename : "";
      in_.upload_path = data_dir_ / (std::string(UPLOAD_PREFIX) + new_uuid() + std::string(UPLOAD_SUFFIX));
      // O_EXCL makes the open fail rather than write into an existing file, and mode 0600 limits
      // access to the owner.
      upload_.reset(::open(in_.upload_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!upload_) {
        outcome_ = Outcome::write_failed;
        return false;
      }
    } else {
      in_.form.parts.push_back({part_name, filename ? filename : "", content_type ? content_type : "", {}});
    }
  }
  if (upload_) {
    upload_buffer_.append(data, size);
    // Below 1 MiB nothing is written and the piece is accepted; the piece that reaches it sends
    // the whole buffer to disk.
    return upload_buffer_.size() < UPLOAD_WRITE_BYTES || flush_upload();
  }
  // The count runs over all the parts kept in memory, not per part. It matters on the import
  // route, whose body limit is far higher; streamed bytes are left out.
  in_memory_ += size;
  if (in_memory_ > MAX_CONTENT_LENGTH) {
    outcome_ = Outcome::too_large;
    return false;
  }
  if (!in_.form.parts.empty()) in_.form.parts.back().content.append(data, size);
  return true;
}

namespace {

MHD_Result on_part_data(void* cls, MHD_ValueKind, const char* key, const char* filename, const char* content_type,
                        const char*, const char* data, uint64_t offset, size_t size) {
  return static_cast<MultipartReader*>(cls)->on_part(key, filename, content_type, data, offset, size) ? MHD_YES
                                                                                                      : MHD_NO;
}

}  // namespace

// Matches by name alone, so it must not run while an upload is being received. A folder that
// cannot be opened yields no entries, and a file that cannot be removed is passed over.
void remove_abandoned_uploads(const Ctx& ctx) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ctx.data_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > UPLOAD_PREFIX.size() + UPLOAD_SUFFIX.size() && name.rfind(UPLOAD_PREFIX, 0) == 0 &&
        name.compare(name.size() - UPLOAD_SUFFIX.size(), UPLOAD_SUFFIX.size(), UPLOAD_SUFFIX) == 0) {
      std::error_code removed;
      fs::remove(entry.path(), removed);
    }
  }
}

}  // namespace kovra
