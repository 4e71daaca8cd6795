// The web application: route table, request guard, security headers and the
// framework's own answers, on top of cpp-httplib.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "http/http.h"

namespace kovra {

// The route table, the single source of truth for routing (routes.cc).
const std::vector<Route>& route_table();

// httplib keeps its listening socket in a protected member; serving on the
// probe socket that start-up already holds means the port is never free
// between choosing it and serving on it.
class KovraServer : public httplib::Server {
 public:
  bool serve_on_socket(int fd) {
    // Accepted sockets inherit this. Without it a response written in two
    // parts (headers, then a file's body) waits for the client's delayed
    // acknowledgement: 40 ms per static file on a keep-alive connection.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    svr_sock_ = fd;
    return listen_after_bind();
  }
};

// A server with every route and hook installed. ctx must outlive it.
std::unique_ptr<KovraServer> create_server(const Ctx& ctx);

// Handlers of the frame itself.
void index(const Ctx& ctx, const Input& in, httplib::Response& res);
void static_file(const Ctx& ctx, const Input& in, httplib::Response& res);

// Policy constants, exposed for tests.
inline constexpr const char* WEB_FONT_STYLESHEET_ORIGIN = "https://fonts.googleapis.com";
inline constexpr const char* WEB_FONT_FILE_ORIGIN = "https://fonts.gstatic.com";
std::string content_security_policy();

}  // namespace kovra
