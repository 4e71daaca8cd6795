// The request guard and the security headers, kept apart from the rest of
// the frame so that they can be reviewed alone. Nothing here knows the HTTP
// library: the frame hands over the header values exactly as they arrived.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/refusal.h"

namespace kovra {

// Every value the request carried for each header the guard reads, as sent
// (no decoding), in arrival order; an empty value is a value.
struct GuardedHeaders {
  std::string_view method;
  std::vector<std::string_view> host;
  std::vector<std::string_view> origin;
  std::vector<std::string_view> referer;
};

// Refuses foreign Host headers (every request) and cross-origin writes (the
// guarded methods). Nothing when the request may go on.
std::optional<Refusal> guard_request(const GuardedHeaders& headers);

bool is_guarded_method(std::string_view method);

// The headers every answer carries, whatever its status.
const std::vector<std::pair<std::string, std::string>>& security_headers();

// Pages are never stored by the browser: an HTML answer gets this
// Cache-Control in place of any other.
inline constexpr const char* HTML_CACHE_CONTROL = "no-store";

std::string content_security_policy();

}  // namespace kovra
