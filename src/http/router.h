// Route matching for the frame: which route of the table a request's method
// and path reach, and what the framework answers when none does.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace kovra {

struct RouteMatch {
  const Route* route = nullptr;        // nullptr when no route takes the method
  std::vector<std::string> args;       // the route's <...> segments
  std::set<std::string> path_methods;  // methods of every route the path matches
};

// The first route whose pattern matches path and whose method is method
// (HEAD matches GET routes). "<name>" takes one non-empty segment;
// "<name...>" (last only) takes the non-empty rest of the path, "/" included.
RouteMatch match_request(const std::vector<Route>& routes, std::string_view method, std::string_view path);

// The Allow header of a path served by these methods (HEAD with GET, and
// OPTIONS always).
std::string allow_header(const std::set<std::string>& methods);

// The path of a request target, percent escapes decoded ("+" stays).
std::string decode_path(std::string_view target);

// The largest body a route reads; routes without a body refuse none.
std::uint64_t route_limit(const Route& route);

}  // namespace kovra
