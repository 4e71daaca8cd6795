// The export document as a file, for the export route and the backup
// writer: an ExportDocument fixes the moment it describes when it is made
// (one read transaction) and writes the document into a new file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/ctx.h"
#include "common/fd.h"

namespace kovra {

// Throws the std::system_error of errno for `what` ("cannot open") and the path.
[[noreturn]] void throw_file_error(const std::string& what, const std::filesystem::path& path);

// A file opened for writing, readable by the user alone (exports and
// backups hold the whole journal). close() reports the error a delayed write
// may only show there.
class OutFile {
 public:
  OutFile(const std::filesystem::path& path, int flags)
      : path_(path), fd_(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {
    if (!fd_) throw_file_error("cannot open", path);
  }
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  void write_all(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_.get(), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_file_error("cannot write", path_);
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  void sync() {
    if (::fsync(fd_.get()) != 0) throw_file_error("cannot sync", path_);
  }
  void close() {
    if (fd_.close() != 0) throw_file_error("cannot close", path_);
  }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};
class ExportDocument {
 public:
  explicit ExportDocument(const Ctx& ctx);
  ~ExportDocument();
  ExportDocument(const ExportDocument&) = delete;
  ExportDocument& operator=(const ExportDocument&) = delete;

  // The document's "exported_at": the moment every entry describes.
  const std::string& exported_at() const;
  // Writes the whole document into `path`, opened with `flags`; synced to
  // disk first when `sync`. Throws on any failure (the file is then partial).
  void write_to(const std::filesystem::path& path, int flags, bool sync);

 private:
  struct Snapshot;
  const Ctx& ctx_;
  std::unique_ptr<Snapshot> snap_;
};

}  // namespace kovra
