// The frame's multipart/form-data reader: a body is read as it arrives, its
// text parts (and the file parts of routes that keep them in memory) into
// the request's form, and on the routes that stream it, the first part named
// "file" to a temporary file in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "http/handler.h"

struct MHD_Connection;
struct MHD_PostProcessor;

namespace kovra {

class MultipartReader {
 public:
  enum class Outcome {
    reading,       // so far so good
    malformed,     // no boundary, a broken part, or the body ends early
    too_large,     // the parts kept in memory passed the body limit
    write_failed,  // the streamed part could not be written
  };

  // stream_file_part: the first part named "file" goes to a temporary file
  // (Input::has_upload, upload_path); otherwise every part is kept in memory.
  MultipartReader(MHD_Connection* conn, std::string_view content_type, bool stream_file_part, Input& in,
                  const std::filesystem::path& data_dir);
  // Removes the temporary file, if one was made.
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // A piece of the body; ignored once the outcome is not reading.
  void take(const char* data, size_t size);
  // The body is complete: it must have ended with its closing delimiter, and
  // the streamed part is written out and closed.
  Outcome finish();
  Outcome outcome() const { return outcome_; }

  // One piece of a part, from the post processor; false stops the reading.
  bool on_part(const char* name, const char* filename, const char* content_type, const char* data, uint64_t offset,
               size_t size);

 private:
  bool flush_upload();

  Input& in_;
  const std::filesystem::path data_dir_;
  const bool stream_file_part_;
  MHD_PostProcessor* post_ = nullptr;
  std::string close_delimiter_;  // "--" boundary "--"
  std::string tail_;             // the last bytes of the body, to find it
  UniqueFd upload_;              // open while the current part goes to the file
  std::string upload_buffer_;
  std::uint64_t in_memory_ = 0;
  Outcome outcome_ = Outcome::reading;
};

}  // namespace kovra
