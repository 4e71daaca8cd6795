#include "http/guard.h"

#include <array>

#include "common/refusal.h"
#include "common/values.h"

namespace kovra {
namespace {

// Hosts the server answers for. A page on any other host name (DNS
// rebinding) that reaches 127.0.0.1 is refused before anything else runs.
constexpr std::array<std::string_view, 3> ALLOWED_HOSTS = {"::1", "localhost", "127.0.0.1"};

// The host without its port, lower-cased; "[::1]:5000" gives "::1".
std::string host_name(std::string_view host) {
  std::string_view part;
  if (!host.empty() && host[0] == '[' && host.find(']') != std::string_view::npos) {
    part = host.substr(1, host.find(']') - 1);
  } else {
    part = host.substr(0, host.find(':'));
  }
  return ascii_lower(part);
}

// A control byte (NUL included) or DEL: a value that carries one was not
// written by a browser, and whatever reads it after us may cut it there.
bool has_control_byte(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool is_allowed_host(std::string_view host) {
  if (has_control_byte(host)) return false;
  const std::string name = host_name(host);
  for (std::string_view allowed : ALLOWED_HOSTS)
    if (name == allowed) return true;
  return false;
}

}  // namespace

bool is_guarded_method(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

// Any page the user visits can make the browser post to this port, so a
// write must prove it comes from our own page. Values are compared as sent:
// a repeated header is ambiguous (which one would a later reader take?), so
// it is refused rather than guessed at.
std::optional<Refusal> guard_request(const GuardedHeaders& headers) {
  if (headers.host.size() != 1 || !is_allowed_host(headers.host[0])) return Refusal{400, "Invalid Host header"};
  if (!is_guarded_method(headers.method)) return std::nullopt;
  const Refusal cross_origin{403, "Cross-origin request blocked"};
  if (headers.origin.size() > 1 || headers.referer.size() > 1) return cross_origin;
  const std::string expected = "http://" + std::string(headers.host[0]);
  if (!headers.origin.empty() && headers.origin[0] != expected) return cross_origin;
  if (!headers.referer.empty()) {
    std::string_view referer = headers.referer[0];
    if (has_control_byte(referer)) return cross_origin;
    if (referer != expected && referer.rfind(expected + "/", 0) != 0) return cross_origin;
  }
  return std::nullopt;
}

std::string content_security_policy() {
  // Scripts come only from the program's own files: no inline script or
  // handler runs, so markup that reached the page could not act. Styles keep
  // inline attributes (the page sets computed widths and heat colours).
  return "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
         "script-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'";
}

const std::vector<std::pair<std::string, std::string>>& security_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", content_security_policy()},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  };
  return headers;
}

}  // namespace kovra
