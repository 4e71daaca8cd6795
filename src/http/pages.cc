// The frame's own answers: its error pages, the page, static files, and
// files sent from their descriptor with validators and ranges.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "common/values.h"
#include "http/server.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Fills a Response with fixed HTML error pages, the index template, files taken from an open
// descriptor, or a streamed body cut down to a requested range. static_file resolves a path and
// hands it to send_file, falling back on set_error_page with 404; send_file chooses between 304,
// 416, 206 and 200. parse_range serves both send_file and apply_range_to_stream, so files and
// streams read a Range header alike. apply_range_to_stream can only work once a handler has set
// its provider.
const char* status_title(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

// 400 and 403 have a title of their own but no sentence here, so their pages carry the default
// one.
const char* status_text(int status) {
  switch (status) {
    case 404:
      return "The requested URL was not found on the server.";
    case 405:
      return "The method is not allowed for the requested URL.";
    case 413:
      return "The data value transmitted exceeds the capacity limit.";
    case 500:
      return "The server encountered an internal error and was unable to complete your request.";
    default:
      return "The request could not be handled.";
  }
}

// HTTP dates are in GMT, hence gmtime_r and not local time. strftime takes day and month names
// from the process locale, so this relies on LC_TIME staying at one with English names, such as
// "C".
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
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  return timegm(&tm);
}

// Compares an If-None-Match list with the current tag, splitting at commas. A weak prefix is
// dropped first, so W/"a-1" matches "a-1", and "*" matches whatever the tag is. Blank items are
// skipped.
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
  static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                           {".htm", "text/html; charset=utf-8"},
                                                           {".js", "text/javascript; charset=utf-8"},
                                                           {".mjs", "text/javascript; charset=utf-8"},
                                                           {".css", "text/css; charset=utf-8"},
                                                           {".json", "application/json"},
                                                           {".map", "application/json"},
                                                           {".txt", "text/plain; charset=utf-8"},
                                                           {".svg", "image/svg+xml"},
                                                           {".png", "image/png"},
                                                           {".jpg", "image/jpeg"},
                                                           {".jpeg", "image/jpeg"},
                                                           {".gif", "image/gif"},
                                                           {".webp", "image/webp"},
                                                           {".ico", "image/vnd.microsoft.icon"},
                                                           {".bmp", "image/bmp"},
                                                           {".woff", "font/woff"},
                                                           {".woff2", "font/woff2"},
                                                           {".ttf", "font/ttf"},
                                                           {".otf", "font/otf"}};
  // Only the last extension counts, in any case: "LOGO.PNG" gives image/png and "app.js.map" gives
  // application/json. The security headers send nosniff, so a browser will not correct a wrong
  // type by itself.
  auto it = types.find(ascii_lower(path.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

struct ByteRange {
  std::uint64_t first, last;  // inclusive
};

// whole means the header is ignored, one means *range has been filled in, and unsatisfiable calls
// for a 416. *range is left untouched except for one.
enum class RangeAsk { whole, one, unsatisfiable };

// A single range of a "bytes=" header over a file of `size` bytes. Anything
// but one well-formed range (several ranges, other units, garbage) sends the
// whole file, as a server may.
RangeAsk parse_range(std::string_view header, std::uint64_t size, ByteRange* range) {
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return RangeAsk::whole;
  std::string_view spec = header.substr(unit.size());
  while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.remove_suffix(1);
  if (spec.find(',') != std::string_view::npos) return RangeAsk::whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeAsk::whole;
  auto number = [](std::string_view text, std::uint64_t* out) {
    // Nineteen digits always fit in 64 bits, so the sum below cannot overflow; longer numbers
    // count as garbage.
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *out = v;
    return true;
  };
  std::string_view first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  // "bytes=-500" over 2000 bytes gives 1500-1999. A suffix at least as long as the file gives all
  // of it, and the test for an empty file comes first so that size - 1 cannot wrap round.
  if (first_text.empty()) {  // the last n bytes
    if (!number(last_text, &last)) return RangeAsk::whole;
    if (last == 0 || size == 0) return RangeAsk::unsatisfiable;
    *range = {last >= size ? 0 : size - last, size - 1};
    return RangeAsk::one;
  }
  if (!number(first_text, &first)) return RangeAsk::whole;
  if (last_text.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else if (!number(last_text, &last) || last < first) {
    return RangeAsk::whole;
  }
  // An empty file always ends here for a range with a start, so the size - 1 below is never
  // reached with size 0. Otherwise an end past the file is cut: "100-9999" over 2000 bytes gives
  // 100-1999.
  if (first >= size) return RangeAsk::unsatisfiable;
  *range = {first, std::min(last, size - 1)};
  return RangeAsk::one;
}

}  // namespace

void set_error_page(Response& res, int status) {
  // Must come first: it resets the status and drops headers and any body a handler had already
  // set, such as validators that belong to another answer.
  res.clear();
  res.status = status;
  std::string title = std::to_string(status) + " " + status_title(status);
  res.set_content("<!doctype html>\n<html lang=en>\n<title>" + title + "</title>\n<h1>" + status_title(status) +
                      "</h1>\n<p>" + status_text(status) + "</p>\n",
                  "text/html; charset=utf-8");
}

void apply_range_to_stream(const Input& in, Response& res) {
  // A positive status means the handler has already decided on its answer, so only an unset one is
  // turned into 206 or 416. Answers without a provider, file bodies among them, are left alone.
  if (res.status > 0 || !res.provider) return;
  auto header = in.header("range");
  if (!header) return;
  ByteRange range{};
  const std::uint64_t size = res.provider_length;
  switch (parse_range(*header, size, &range)) {
    case RangeAsk::whole:
      return;
    case RangeAsk::unsatisfiable:
      res.status = 416;
      res.provider = nullptr;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    case RangeAsk::one:
      break;
  }
  res.status = 206;
  res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                      std::to_string(size));
  // The original provider is moved into the wrapper that replaces it. The wrapper counts offsets
  // from the start of the range: for bytes 100-199, offset 0 asks the original for byte 100, and
  // provider_length becomes 100.
  auto whole = std::move(res.provider);
  const auto first = static_cast<size_t>(range.first);
  res.provider = [whole = std::move(whole), first](size_t offset, size_t length, DataSink& sink) {
    return whole(first + offset, length, sink);
  };
  res.provider_length = static_cast<size_t>(range.last - range.first + 1);
}

bool send_file(const Input& in, Response& res, const fs::path& path, const std::string& content_type,
               const std::string& cache_control) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  // Size and time are read from the descriptor, not the path, so they describe the very file that
  // is sent even if the path is replaced meanwhile. No header has been set yet, so a false return
  // leaves res untouched.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char etag_buf[64];
  // The tag is the modification time in nanoseconds and the size, both in hex: 1 second and 4096
  // bytes give "3b9aca00-1000". A change within the same second therefore still alters the tag,
  // which Last-Modified cannot show.
  std::snprintf(etag_buf, sizeof etag_buf, "\"%llx-%llx\"",
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL + st.st_mtim.tv_nsec,
                static_cast<unsigned long long>(st.st_size));
  std::string etag = etag_buf;
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", http_date(st.st_mtime));
  res.set_header("Cache-Control", cache_control);
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Content-Type", content_type);
  bool not_modified = false;
  // If-None-Match takes precedence: when it is sent, If-Modified-Since is not looked at, even if
  // no tag matches. A date that cannot be parsed counts as modified and the file is sent.
  if (auto match = in.header("if-none-match")) {
    not_modified = etag_matches(std::string(*match), etag);
  } else if (auto since_text = in.header("if-modified-since")) {
    auto since = parse_http_date(std::string(*since_text));
    not_modified = since && st.st_mtime <= *since;
  }
  if (not_modified) {
    res.status = 304;
    return true;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  ByteRange range{0, size == 0 ? 0 : size - 1};
  RangeAsk ask = RangeAsk::whole;
  if (auto header = in.header("range")) ask = parse_range(*header, size, &range);
  if (ask == RangeAsk::unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return true;
  }
  res.status = ask == RangeAsk::one ? 206 : 200;
  if (ask == RangeAsk::one)
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                        std::to_string(size));
  // Both ends are inclusive, hence the + 1; without the zero case an empty file, whose range is
  // 0-0, would claim one byte.
  std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
  // The descriptor now belongs to the response, which must keep it open until the body is sent.
  // The 304 and 416 paths return earlier and set no file body.
  res.file = Response::FileBody{std::move(fd), range.first, length};
  return true;
}

// The template is read anew on each call, so an edit shows without a restart. A missing file
// throws before res is changed.
void index(const Ctx& ctx, const Input&, Response& res) {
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
void static_file(const Ctx& ctx, const Input& in, Response& res) {
  const std::string& rel = in.args.at(0);
  std::error_code ec;
  fs::path root = fs::canonical(ctx.resource_dir / "static", ec);
  // Joining an absolute path would replace root altogether, and a NUL would cut the name short
  // when it reaches the system as a C string.
  if (ec || rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) {
    set_error_page(res, 404);
    return;
  }
  // canonical needs the target to exist, so a missing file sets ec and ends as a 404.
  fs::path target = fs::canonical(root / rel, ec);
  // The trailing slash keeps a sibling such as "static-old" from passing as a path below "static".
  std::string root_text = root.string() + "/";
  // A directory passes the prefix test but is refused by send_file, giving the same 404.
  // "no-cache" lets the browser keep a copy but makes it ask again each time, which the validators
  // can answer with a 304.
  if (ec || target.string().rfind(root_text, 0) != 0 ||
      !send_file(in, res, target, static_content_type(target), "no-cache")) {
    set_error_page(res, 404);
  }
}

}  // namespace kovra
