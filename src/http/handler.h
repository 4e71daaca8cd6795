// The handler's face: the parsed request a handler reads and the helpers it
// answers with. Handlers include this and nothing else of the frame.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/json_text.h"

namespace kovra {

// The answer a handler fills in. Handlers write it only through send_json,
// send_error and send_file (and the listing's streamed body), so the frame
// underneath can change without touching them.
using Response = httplib::Response;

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
  Input(const httplib::Request& request, std::vector<std::string> path_args)
      : raw(request), args(std::move(path_args)) {}

  const httplib::Request& raw;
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

// Sends a file with validators (ETag, Last-Modified), 304 for matching
// conditional requests and ranges (httplib applies them). Returns false, and
// sends nothing, when the path is not a readable regular file.
bool send_file(const httplib::Request& req, Response& res, const std::filesystem::path& path,
               const std::string& content_type, const std::string& cache_control);
inline bool send_file(const Input& in, Response& res, const std::filesystem::path& path,
                      const std::string& content_type, const std::string& cache_control) {
  return send_file(in.raw, res, path, content_type, cache_control);
}

// Lenient JSON body: null, false, 0, "", [], {}, invalid JSON, or a body not
// marked as JSON all give the empty object. Valid JSON of another kind (a
// non-empty array, a non-zero number, ...) sets *not_object.
Json parse_lenient_json(const httplib::Request& req, const std::string& body, bool* not_object);

// Form decoding of a query string or an urlencoded body, first value wins.
std::map<std::string, std::string> parse_urlencoded(std::string_view text);

}  // namespace kovra
