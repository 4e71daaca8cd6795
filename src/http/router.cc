// Route matching for the frame.
#include "http/router.h"

namespace kovra {
namespace {

// Empty segments are kept: "/" gives one empty segment and "/a/" gives "a" and "", so a trailing
// slash makes a different path. The views point into the argument, which match_pattern relies on.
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

// On false, args may hold segments from a partial match; match_request copies them only after a
// true.
bool match_pattern(std::string_view pattern, std::string_view path, std::vector<std::string>* args) {
  auto pat = split_path(pattern);
  auto segs = split_path(path);
  args->clear();
  for (size_t i = 0; i < pat.size(); ++i) {
    std::string_view p = pat[i];
    bool is_arg = p.size() > 2 && p.front() == '<' && p.back() == '>';
    if (is_arg && p.size() > 5 && p.substr(p.size() - 4) == "...>") {
      if (i >= segs.size()) return false;
      // The segment is a view into path, so the pointer difference is its position. For
      // "/files/<name...>" and "/files/a//b" that is 7, and the argument is "a//b".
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
  // Refuses a path with segments left over, such as "/a/b" against "/a".
  return pat.size() == segs.size();
}

}  // namespace

RouteMatch match_request(const std::vector<Route>& routes, std::string_view method, std::string_view path) {
  RouteMatch m;
  std::string_view wanted = method == "HEAD" ? "GET" : method;
  std::vector<std::string> args;
  // The loop goes on after a route is found so that path_methods is complete for the Allow header;
  // the earliest route in the table still wins.
  for (const auto& r : routes) {
    if (!match_pattern(r.pattern, path, &args)) continue;
    m.path_methods.insert(r.method);
    if (!m.route && wanted == r.method) {
      // Points into the caller's table, which must stay unchanged while the match is in use; the
      // server also derives the route's index from this address.
      m.route = &r;
      m.args = args;
    }
  }
  return m;
}

std::string allow_header(const std::set<std::string>& methods) {
  // The set sorts the names and drops repeats: GET and POST give "GET, HEAD, OPTIONS, POST".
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

std::string decode_path(std::string_view target) {
  // The query is cut off before decoding, so an escaped "?" stays in the path: "/a%3Fb?x=1" gives
  // "/a?b".
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Incomplete or non-hex escapes are copied as they stand. Decoding is a single pass, so
    // "%2541" becomes "%41" and no further.
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      out += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// start compares this with the declared length, and take_body with the bytes received so far.
std::uint64_t route_limit(const Route& route) {
  if (route.body == BodyKind::none) return UINT64_MAX;  // never read, never refused for its size
  return route.body == BodyKind::import_file ? MAX_IMPORT_BYTES : MAX_CONTENT_LENGTH;
}

}  // namespace kovra
