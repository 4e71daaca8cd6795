#include "http/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <set>
#include <thread>
#include <sstream>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include "common/log.h"
#include "common/values.h"
#include "http/guard.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// --- route matching --------------------------------------------------------

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Matches a path against a pattern. "<name>" takes one non-empty segment;
// "<name...>" (last only) takes the non-empty rest of the path, "/" included.
bool match_pattern(std::string_view pattern, std::string_view path, std::vector<std::string>* args) {
  auto pat = split_path(pattern);
  auto segs = split_path(path);
  args->clear();
  for (size_t i = 0; i < pat.size(); ++i) {
    std::string_view p = pat[i];
    bool is_arg = p.size() > 2 && p.front() == '<' && p.back() == '>';
    if (is_arg && p.size() > 5 && p.substr(p.size() - 4) == "...>") {
      if (i >= segs.size()) return false;
      size_t offset = static_cast<size_t>(segs[i].data() - path.data());
      std::string_view rest = path.substr(offset);
      if (rest.empty()) return false;
      args->emplace_back(rest);
      return true;
    }
    if (i >= segs.size()) return false;
    if (is_arg) {
      if (segs[i].empty()) return false;
      args->emplace_back(segs[i]);
    } else if (p != segs[i]) {
      return false;
    }
  }
  return pat.size() == segs.size();
}

struct Match {
  const Route* route = nullptr;
  std::vector<std::string> args;
  std::set<std::string> path_methods;  // methods of every route the path matches
};

Match match_request(const std::vector<Route>& routes, const std::string& method, const std::string& path) {
  Match m;
  std::string wanted = method == "HEAD" ? "GET" : method;
  std::vector<std::string> args;
  for (const auto& r : routes) {
    if (!match_pattern(r.pattern, path, &args)) continue;
    m.path_methods.insert(r.method);
    if (!m.route && wanted == r.method) {
      m.route = &r;
      m.args = args;
    }
  }
  return m;
}

std::string allow_header(const std::set<std::string>& methods) {
  std::set<std::string> all = methods;
  if (all.count("GET")) all.insert("HEAD");
  all.insert("OPTIONS");
  std::string out;
  for (const auto& m : all) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

// --- request guard -----------------------------------------------------------

std::vector<std::string_view> header_values(const httplib::Request& req, const char* name) {
  std::vector<std::string_view> values;
  auto range = req.headers.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) values.emplace_back(it->second);
  return values;
}

// Answers a refused request; returns true when it did.
bool refused_by_guard(const httplib::Request& req, httplib::Response& res) {
  GuardedHeaders headers{req.method, header_values(req, "Host"), header_values(req, "Origin"),
                         header_values(req, "Referer")};
  auto refusal = guard_request(headers);
  if (!refusal) return false;
  send_error(res, refusal->status, refusal->message);
  return true;
}

void add_security_headers(httplib::Response& res) {
  for (const auto& [name, value] : security_headers()) res.set_header(name, value);
  if (res.get_header_value("Content-Type").rfind("text/html", 0) == 0) {
    res.headers.erase("Cache-Control");
    res.set_header("Cache-Control", HTML_CACHE_CONTROL);
  }
}

// --- framework pages -----------------------------------------------------------

const char* status_title(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

const char* status_text(int status) {
  switch (status) {
    case 404: return "The requested URL was not found on the server.";
    case 405: return "The method is not allowed for the requested URL.";
    case 413: return "The data value transmitted exceeds the capacity limit.";
    case 500: return "The server encountered an internal error and was unable to complete your request.";
    default: return "The request could not be handled.";
  }
}

void set_error_page(httplib::Response& res, int status) {
  res.status = status;
  std::string title = std::to_string(status) + " " + status_title(status);
  res.set_content("<!doctype html>\n<html lang=en>\n<title>" + title + "</title>\n<h1>" + status_title(status) +
                      "</h1>\n<p>" + status_text(status) + "</p>\n",
                  "text/html; charset=utf-8");
}

bool has_request_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

// --- body reading -----------------------------------------------------------

std::string media_type(const httplib::Request& req) {
  std::string ct = ascii_lower(req.get_header_value("Content-Type"));
  auto semi = ct.find(';');
  if (semi != std::string::npos) ct = ct.substr(0, semi);
  while (!ct.empty() && (ct.back() == ' ' || ct.back() == '\t')) ct.pop_back();
  while (!ct.empty() && (ct.front() == ' ' || ct.front() == '\t')) ct.erase(0, 1);
  return ct;
}

enum class ReadResult { ok, too_large, malformed };

// A body over the limit is still read to its end (and dropped), so that the
// 413 leaves the connection in step: httplib keeps a connection open whatever
// the response says, and would read the rest of the body as a new request.
ReadResult read_raw_body(const httplib::ContentReader& reader, std::uint64_t limit, std::string* body) {
  bool over = false;
  bool ok = reader([&](const char* data, size_t len) {
    if (over || body->size() + len > limit) {
      over = true;
      body->clear();
      return true;
    }
    body->append(data, len);
    return true;
  });
  if (over) return ReadResult::too_large;
  return ok ? ReadResult::ok : ReadResult::malformed;
}

// Multipart bodies are read part by part. The import's "file" part goes to a
// temporary file so that a backup of any size can be restored without
// holding it in memory; everything else stays in memory under `limit`.
ReadResult read_multipart(const Ctx& ctx, const httplib::ContentReader& reader, std::uint64_t limit,
                          bool stream_file_part, std::uint64_t file_limit, Input* in, std::FILE** upload) {
  std::uint64_t in_memory = 0;
  std::uint64_t streamed = 0;  // a body without Content-Length is only measured here
  bool over = false;
  bool io_failed = false;
  bool current_to_file = false;
  bool ok = reader(
      [&](const httplib::MultipartFormData& header) {
        current_to_file = false;
        if (over) return true;
        if (stream_file_part && header.name == "file" && !in->has_upload) {
          in->has_upload = true;
          in->upload_filename = header.filename;
          in->upload_path = ctx.data_dir / ("import_" + new_uuid() + ".upload.tmp");
          *upload = std::fopen(in->upload_path.c_str(), "wb");
          if (!*upload) {
            io_failed = true;
            return false;
          }
          current_to_file = true;
          return true;
        }
        in->form.parts.push_back({header.name, header.filename, header.content_type, {}});
        return true;
      },
      [&](const char* data, size_t len) {
        if (current_to_file) {
          streamed += len;
          if (streamed > file_limit) {
            over = true;
            current_to_file = false;
            return true;
          }
          if (std::fwrite(data, 1, len, *upload) != len) {
            io_failed = true;
            return false;
          }
          return true;
        }
        in_memory += len;
        if (over || in_memory > limit) {
          over = true;  // read on to the end, keep nothing
          return true;
        }
        if (!in->form.parts.empty()) in->form.parts.back().content.append(data, len);
        return true;
      });
  if (over) return ReadResult::too_large;
  if (io_failed) throw std::runtime_error("cannot write the upload to a temporary file");
  if (!ok) return ReadResult::malformed;
  for (const auto& part : in->form.parts)
    if (part.filename.empty()) in->form.fields.emplace(part.name, part.content);
  return ReadResult::ok;
}

void answer_failed_match(const Match& m, httplib::Response& res) {
  if (m.path_methods.empty()) {
    set_error_page(res, 404);
  } else {
    set_error_page(res, 405);
    res.set_header("Allow", allow_header(m.path_methods));
  }
}

std::uint64_t route_limit(const Route& route) {
  return route.body == BodyKind::import_file ? MAX_IMPORT_BYTES : MAX_CONTENT_LENGTH;
}

void run_handler(const Ctx& ctx, const Route& route, const Input& in, httplib::Response& res) {
  route.handler(ctx, in, res);
}

// Ends the request's connection once its answer is written. Needed when a
// body could not be read to its end (a multipart body that breaks off): the
// rest of it would otherwise be read as the next request, and httplib keeps
// the connection open whatever the response headers say. Shutting the
// reading side makes httplib's next read see the end of the stream, so it
// writes this answer and closes. The socket is the one whose two ends are
// the request's addresses.
void close_after_answer(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    char peer_addr[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &peer.sin_addr, peer_addr, sizeof peer_addr);
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port &&
        req.remote_addr == peer_addr) {
      ::shutdown(fd, SHUT_RD);
      break;
    }
  }
  closedir(dir);
}

// Reads and discards a body so that the connection stays in step for the
// next request. Multipart bodies must go through the multipart reader.
// httplib picks its multipart parser by the request's content type, and a
// body that does not parse would stop the drain halfway. The bytes are
// dropped unparsed instead: the content type is hidden from httplib while it
// reads (the request is httplib's own object, handed to handlers as const).
void drain_body(const httplib::Request& req, const httplib::ContentReader& reader) {
  auto& headers = const_cast<httplib::Headers&>(req.headers);
  auto range = headers.equal_range("Content-Type");  // names compare without case
  std::vector<std::pair<std::string, std::string>> hidden(range.first, range.second);
  headers.erase(range.first, range.second);
  bool ok = reader([](const char*, size_t) { return true; });
  for (auto& h : hidden) headers.emplace(std::move(h));
  if (!ok) close_after_answer(req);
}

// Whether the current request's body may still hold unread bytes. Only then
// must a failure close the connection; a handler that fails after its body
// was read whole leaves the connection in step, and shutting it would risk a
// reset that loses the 500 page on its way to the client.
thread_local bool body_unread = false;

// Requests of the body-carrying methods that arrive with a body come here
// (the pre-routing hook lets them through unanswered), so that whatever the
// answer, the body is consumed and the connection stays usable. The guard
// still runs before any byte of the body is read.
void handle_with_body(const Ctx& ctx, const std::vector<Route>& routes, const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) {
  body_unread = true;
  if (refused_by_guard(req, res)) {
    drain_body(req, reader);
    return;
  }
  Match m = match_request(routes, req.method, req.path);
  if (!m.route) {
    drain_body(req, reader);
    answer_failed_match(m, res);
    return;
  }
  const Route& route = *m.route;
  if (route.body == BodyKind::none) {
    drain_body(req, reader);
    body_unread = false;
    Input in(req, m.args);
    run_handler(ctx, route, in, res);
    return;
  }
  std::uint64_t limit = route_limit(route);
  if (req.has_header("Content-Length")) {
    std::uint64_t length = 0;
    try {
      length = std::stoull(req.get_header_value("Content-Length"));
    } catch (...) {
      length = limit + 1;
    }
    if (length > limit) {
      drain_body(req, reader);
      set_error_page(res, 413);
      return;
    }
  }
  Input in(req, m.args);
  std::FILE* upload = nullptr;
  struct UploadCleanup {
    std::FILE** file;
    Input* in;
    ~UploadCleanup() {
      if (*file) std::fclose(*file);
      if (!in->upload_path.empty()) {
        std::error_code ec;
        fs::remove(in->upload_path, ec);
      }
    }
  } cleanup{&upload, &in};

  ReadResult result = ReadResult::ok;
  std::string type = media_type(req);
  if (req.is_multipart_form_data()) {
    bool stream_file = route.body == BodyKind::import_file || route.body == BodyKind::upload_file;
    result = read_multipart(ctx, reader, MAX_CONTENT_LENGTH, stream_file, limit, &in, &upload);
    if (upload) {
      if (std::fclose(upload) != 0) {
        upload = nullptr;
        throw std::runtime_error("cannot write the upload to a temporary file");
      }
      upload = nullptr;
    }
  } else {
    std::string body;
    result = read_raw_body(reader, MAX_CONTENT_LENGTH, &body);
    if (result == ReadResult::ok) {
      if (route.body == BodyKind::json) {
        bool not_object = false;
        in.json = parse_lenient_json(req, body, &not_object);
        if (not_object) {
          send_error(res, 400, "Request body must be a JSON object");
          return;
        }
      } else if (type == "application/x-www-form-urlencoded") {
        in.form.fields = parse_urlencoded(body);
      }
    }
  }
  if (result == ReadResult::too_large) {
    set_error_page(res, 413);
    return;
  }
  if (result == ReadResult::malformed) {
    set_error_page(res, 400);
    res.set_header("Connection", "close");
    close_after_answer(req);
    return;
  }
  body_unread = false;
  run_handler(ctx, route, in, res);
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::time_t> parse_http_date(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end) return std::nullopt;
  return timegm(&tm);
}

bool etag_matches(const std::string& header, const std::string& etag) {
  std::stringstream ss(header);
  std::string item;
  while (std::getline(ss, item, ',')) {
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    item = item.substr(b, e - b + 1);
    if (item == "*") return true;
    if (item.rfind("W/", 0) == 0) item = item.substr(2);
    if (item == etag) return true;
  }
  return false;
}

std::string static_content_type(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"}, {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"}, {".bmp", "image/bmp"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".otf", "font/otf"}};
  auto it = types.find(ascii_lower(path.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace

// --- public helpers ------------------------------------------------------------

std::optional<std::string> Form::field(const std::string& name) const {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

std::vector<const FilePart*> Form::files(const std::string& name) const {
  std::vector<const FilePart*> out;
  for (const auto& p : parts)
    if (p.name == name) out.push_back(&p);
  return out;
}

std::optional<std::string> Input::query(std::string_view name) const {
  auto q = raw.target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view qs = std::string_view(raw.target).substr(q + 1);
  auto frag = qs.find('#');
  if (frag != std::string_view::npos) qs = qs.substr(0, frag);
  auto params = parse_urlencoded(qs);
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> parse_urlencoded(std::string_view text) {
  auto decode = [](std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
        out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view pair = text.substr(start, amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key = decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
      out.emplace(std::move(key), std::move(value));  // the first value wins
    }
    start = amp + 1;
  }
  return out;
}

namespace {

// Builds a Json value from RapidJSON's events. Numbers arrive as their text,
// so that a decimal beyond the range of a double reads as infinity (the
// account routes then refuse it as out of range) instead of failing the whole
// body, as nlohmann's parser does. A repeated key keeps its last value.
class JsonBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonBuilder> {
 public:
  // Nesting deeper than any real request is refused as invalid JSON.
  static constexpr size_t MAX_DEPTH = 512;

  Json root;

  bool Null() { return put(nullptr); }
  bool Bool(bool b) { return put(b); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::string t(text, length);
    if (t.find_first_of(".eE") == std::string::npos) {
      std::int64_t i = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), i);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return put(i);
      std::uint64_t u = 0;
      auto ru = std::from_chars(t.data(), t.data() + t.size(), u);
      if (ru.ec == std::errc() && ru.ptr == t.data() + t.size()) return put(u);
    }
    return put(std::strtod(t.c_str(), nullptr));  // overflow gives +-infinity
  }
  bool String(const char* text, rapidjson::SizeType length, bool) { return put(std::string(text, length)); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key_ = std::string(text, length);
    return true;
  }
  bool StartObject() { return open(Json::object()); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Json::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  bool put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back()->is_object()) {
      (*stack_.back())[key_] = std::move(v);
    } else {
      stack_.back()->push_back(std::move(v));
    }
    return true;
  }
  bool open(Json container) {
    if (stack_.size() >= MAX_DEPTH) return false;
    Json* slot;
    if (stack_.empty()) {
      root = std::move(container);
      slot = &root;
    } else if (stack_.back()->is_object()) {
      slot = &((*stack_.back())[key_] = std::move(container));
    } else {
      stack_.back()->push_back(std::move(container));
      slot = &stack_.back()->back();
    }
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Json*> stack_;
  std::string key_;
};

// RapidJSON refuses a decimal whose exponent is beyond the range of a double.
// Such numbers are rewritten as the words Infinity or -Infinity (which the
// parser then takes, as it takes NaN) and the body is parsed again; strings
// are left alone.
std::string spell_out_overflows(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  bool in_string = false;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < body.size()) out += body[++i];
      else if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i + 1;
      while (end < body.size() && std::strchr("0123456789+-.eE", body[end]) && body[end] != '\0') ++end;
      std::string token = body.substr(i, end - i);
      double value = std::strtod(token.c_str(), nullptr);
      if (token.find_first_of("eE") != std::string::npos && std::isinf(value))
        out += value < 0 ? "-Infinity" : "Infinity";
      else
        out += token;
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::optional<Json> parse_json_text(const std::string& body, bool* too_big) {
  JsonBuilder builder;
  rapidjson::Reader reader;
  rapidjson::StringStream stream(body.c_str());
  constexpr unsigned FLAGS =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNanAndInfFlag;
  if (!reader.Parse<FLAGS>(stream, builder)) {
    *too_big = reader.GetParseErrorCode() == rapidjson::kParseErrorNumberTooBig;
    return std::nullopt;
  }
  // StringStream stops at a NUL byte; anything after it is not JSON.
  if (stream.Tell() != body.size()) return std::nullopt;
  return std::move(builder.root);
}

std::optional<Json> parse_json_body(const std::string& body) {
  bool too_big = false;
  auto value = parse_json_text(body, &too_big);
  if (!value && too_big) value = parse_json_text(spell_out_overflows(body), &too_big);
  return value;
}

}  // namespace

Json parse_lenient_json(const httplib::Request& req, const std::string& body, bool* not_object) {
  *not_object = false;
  std::string type = media_type(req);
  bool is_json = type == "application/json" ||
                 (type.rfind("application/", 0) == 0 && type.size() > 17 && type.substr(type.size() - 5) == "+json");
  if (!is_json) return Json::object();
  auto parsed = parse_json_body(body);
  if (!parsed) return Json::object();
  Json& value = *parsed;
  if (value.is_object()) return value;
  bool empty_like = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                    (value.is_number() && value.get<double>() == 0.0) ||
                    (value.is_string() && value.get_ref<const std::string&>().empty()) ||
                    (value.is_array() && value.empty());
  if (!empty_like) *not_object = true;
  return Json::object();
}

void send_json(httplib::Response& res, const Json& value, int status) {
  res.status = status;
  res.set_content(to_response_json(value) + "\n", "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view message) {
  send_json(res, Json{{"error", std::string(message)}}, status);
}

bool send_file(const httplib::Request& req, httplib::Response& res, const fs::path& path,
               const std::string& content_type, const std::string& cache_control) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*file) return false;
  char etag_buf[64];
  std::snprintf(etag_buf, sizeof etag_buf, "\"%llx-%llx\"",
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL + st.st_mtim.tv_nsec,
                static_cast<unsigned long long>(st.st_size));
  std::string etag = etag_buf;
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", http_date(st.st_mtime));
  res.set_header("Cache-Control", cache_control);
  res.set_header("Accept-Ranges", "bytes");
  bool not_modified = false;
  if (req.has_header("If-None-Match")) {
    not_modified = etag_matches(req.get_header_value("If-None-Match"), etag);
  } else if (req.has_header("If-Modified-Since")) {
    auto since = parse_http_date(req.get_header_value("If-Modified-Since"));
    not_modified = since && st.st_mtime <= *since;
  }
  if (not_modified) {
    res.status = 304;
    return true;
  }
  // Status left unset: httplib answers 200, or 206 when a range was asked.
  res.status = -1;
  size_t size = static_cast<size_t>(st.st_size);
  res.set_content_provider(size, content_type, [file](size_t offset, size_t length, httplib::DataSink& sink) {
    char buf[65536];
    file->clear();
    file->seekg(static_cast<std::streamoff>(offset));
    while (length > 0) {
      size_t chunk = std::min(length, sizeof buf);
      file->read(buf, static_cast<std::streamsize>(chunk));
      auto got = static_cast<size_t>(file->gcount());
      if (got == 0) return false;
      if (!sink.write(buf, got)) return false;
      length -= got;
    }
    return true;
  });
  return true;
}

void index(const Ctx& ctx, const Input&, httplib::Response& res) {
  std::ifstream in(ctx.resource_dir / "templates" / "index.html", std::ios::binary);
  if (!in) throw std::runtime_error("page template templates/index.html is missing");
  std::stringstream ss;
  ss << in.rdbuf();
  res.status = 200;
  res.set_content(ss.str(), "text/html; charset=utf-8");
}

// Files below static/ only: the resolved real path must stay inside the
// resolved folder, which also stops "..", absolute paths and symbolic links
// that lead out of it.
void static_file(const Ctx& ctx, const Input& in, httplib::Response& res) {
  const std::string& rel = in.args.at(0);
  std::error_code ec;
  fs::path root = fs::canonical(ctx.resource_dir / "static", ec);
  if (ec || rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) {
    set_error_page(res, 404);
    return;
  }
  fs::path target = fs::canonical(root / rel, ec);
  std::string root_text = root.string() + "/";
  if (ec || target.string().rfind(root_text, 0) != 0 ||
      !send_file(in.raw, res, target, static_content_type(target), "no-cache")) {
    set_error_page(res, 404);
  }
}

std::unique_ptr<KovraServer> create_server(const Ctx& ctx, std::vector<Route> routes) {
  auto server = std::make_unique<KovraServer>(std::move(routes));
  const std::vector<Route>* table = &server->routes();
  // Bodies are limited per route by the frame; this only caps httplib itself.
  server->set_payload_max_length(MAX_IMPORT_BYTES);
  // httplib closes a keep-alive connection after 5 requests by default, so
  // the page kept reconnecting: the rate of small requests was a third lower
  // and their p99 latency three times higher. An idle connection holds its
  // worker thread until the keep-alive time-out, so the pool has room for
  // the web view's and a browser's connections at once.
  server->set_keep_alive_max_count(1000);
  server->new_task_queue = [] {
    return new httplib::ThreadPool(std::max<size_t>(16, std::thread::hardware_concurrency()));
  };

  server->set_pre_routing_handler([&ctx, table](const httplib::Request& req, httplib::Response& res) {
    // httplib compresses with Brotli at its highest quality whenever the
    // client offers it, which costs about a second per large JSON answer
    // (a 10,000-trade model curve); gzip does the same job in milliseconds.
    // The request object is httplib's own mutable one, handed out as const.
    if (auto it = req.headers.find("Accept-Encoding"); it != req.headers.end() && it->second.find("br") != std::string::npos) {
      auto& headers = const_cast<httplib::Request&>(req).headers;
      if (it->second.find("gzip") != std::string::npos) headers.find("Accept-Encoding")->second = "gzip";
      else headers.erase("Accept-Encoding");
    }
    if (has_request_body(req) && is_guarded_method(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    Match m = match_request(*table, req.method, req.path);
    if (refused_by_guard(req, res)) return httplib::Server::HandlerResponse::Handled;
    if (req.method == "OPTIONS" && !m.path_methods.empty()) {
      res.status = 200;
      res.set_header("Allow", allow_header(m.path_methods));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!m.route) {
      answer_failed_match(m, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (m.route->body != BodyKind::none) return httplib::Server::HandlerResponse::Unhandled;
    // Routes that read no body run here, before httplib would read one.
    Input in(req, m.args);
    run_handler(ctx, *m.route, in, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  auto with_body = [&ctx, table](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    handle_with_body(ctx, *table, req, res, reader);
  };
  server->Post(".*", with_body);
  server->Put(".*", with_body);
  server->Patch(".*", with_body);
  server->Delete(".*", with_body);

  server->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && !res.content_provider_) {
      int status = res.status;
      set_error_page(res, status);
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  server->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Exception on %s %s: %s\n", req.method.c_str(), req.path.c_str(), what.c_str());
    std::fflush(stderr);
    res = httplib::Response();
    set_error_page(res, 500);
    // The body may have been read only in part.
    if (body_unread) {
      res.set_header("Connection", "close");
      close_after_answer(req);
    }
    body_unread = false;
  });

  server->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { add_security_headers(res); });
  return server;
}

}  // namespace kovra
