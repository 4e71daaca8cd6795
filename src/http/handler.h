// The handler's face: the parsed request a handler reads and the helpers it
// answers with. Handlers include this and nothing else of the frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/fd.h"
#include "common/json_text.h"

namespace kovra {

// Where a streamed body writes its bytes; write returns false once the
// client is gone or the piece asked for is full.
struct DataSink {
  std::function<bool(const char* data, size_t length)> write;
};

// Produces `length` bytes of a body from `offset` on into the sink; false
// stops the answer.
using ContentProvider = std::function<bool(size_t offset, size_t length, DataSink& sink)>;

// The answer a handler fills in. Handlers write it through send_json,
// send_error and send_file, or set_content / set_content_provider for a body
// they build themselves; the frame turns it into the HTTP answer.
class Response {
 public:
  // 200 when left unset (zero or negative).
  int status = -1;

  // Sets a header, replacing any earlier value of the same name (names
  // compare without case).
  void set_header(std::string_view name, std::string value);
  // The value of a header, "" when it is not set.
  std::string get_header_value(std::string_view name) const;
  void set_content(std::string body, std::string_view content_type);
  // A body of known length produced while it is sent, piece by piece.
  void set_content_provider(size_t length, std::string_view content_type, ContentProvider provider);

  // --- for the frame -------------------------------------------------------
  struct FileBody {
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<FileBody> file;  // a body sent from an open file
  ContentProvider provider;      // a streamed body of provider_length bytes
  size_t provider_length = 0;
  // Empties the answer for a framework page that replaces it.
  void clear();
};

// One part of a multipart body, in body order.
struct FilePart {
  std::string name;
  std::string filename;  // as the client sent it; "" for text fields
  std::string content_type;
  std::string content;
};

struct Form {
  std::map<std::string, std::string> fields;  // first value of each name
  std::vector<FilePart> parts;                // every part, in body order

  std::optional<std::string> field(const std::string& name) const;
  // Every part of that name, in body order (the trade images).
  std::vector<const FilePart*> files(const std::string& name) const;
};

// The request as a handler reads it.
struct Input {
  // target: the request target as sent (path, "?" and query).
  Input(std::string request_target, std::vector<std::string> path_args)
      : target(std::move(request_target)), args(std::move(path_args)) {}

  std::string target;
  // Every request header as sent, names lower-cased, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> args;  // the <...> segments of the route, in order
  Json json = Json::object();     // JSON routes: the lenient body
  Form form;                      // form routes
  // The import's streamed "file" part: set when a part named "file" came
  // first among such parts; the bytes are in upload_path (removed by the
  // frame after the handler).
  bool has_upload = false;
  std::string upload_filename;
  std::filesystem::path upload_path;

  // Query parameter decoded as in an HTML form; the first occurrence counts.
  std::optional<std::string> query(std::string_view name) const;
  // The first value of a request header (lower-case name), if sent.
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

using Handler = void (*)(const Ctx&, const Input&, Response&);

// How the frame reads a route's body before its handler runs. import_file
// and upload_file both stream the first part named "file" to a temporary
// file (Input::upload_path); upload_file keeps the request body limit,
// import_file allows a backup's size.
enum class BodyKind { none, json, form, import_file, upload_file };

struct Route {
  const char* method;
  const char* pattern;  // "<name>" matches one non-empty segment
  Handler handler;
  BodyKind body;
};

// Request body limit for every route but the import.
inline constexpr std::uint64_t MAX_CONTENT_LENGTH = 52428800;
// The import streams its upload to disk, so it may be as large as a backup.
inline constexpr std::uint64_t MAX_IMPORT_BYTES = 4294967296ULL;

// --- responses -------------------------------------------------------------
void send_json(Response& res, const Json& value, int status = 200);
void send_error(Response& res, int status, std::string_view message);

// Sends a file from its open descriptor with validators (ETag,
// Last-Modified), 304 for matching conditional requests, and a single byte
// range (206, or 416 when it cannot be satisfied). Returns false, and sends
// nothing, when the path is not a readable regular file.
bool send_file(const Input& in, Response& res, const std::filesystem::path& path, const std::string& content_type,
               const std::string& cache_control);

// Lenient JSON body: null, false, 0, "", [], {}, invalid JSON, or a body not
// marked as JSON (by the media type of content_type) all give the empty
// object. Valid JSON of another kind (a non-empty array, a non-zero number,
// ...) sets *not_object. Linear in the body's size; a repeated key keeps its
// last value; nesting deeper than any real request reads as invalid.
Json parse_lenient_json(std::string_view content_type, const std::string& body, bool* not_object);

// The media type of a Content-Type value: lower-cased, parameters and
// surrounding white space dropped.
std::string media_type(std::string_view content_type);

// Form decoding of a query string or an urlencoded body, first value wins.
std::map<std::string, std::string> parse_urlencoded(std::string_view text);

}  // namespace kovra
