// The frame: serves the route table it is given, with the request guard,
// security headers and the framework's own answers, on top of cpp-httplib.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "http/guard.h"
#include "http/handler.h"

namespace kovra {

// httplib keeps its listening socket in a protected member; serving on the
// probe socket that start-up already holds means the port is never free
// between choosing it and serving on it.
class KovraServer : public httplib::Server {
 public:
  explicit KovraServer(std::vector<Route> routes) : routes_(std::move(routes)) {}
  const std::vector<Route>& routes() const { return routes_; }
  bool serve_on_socket(int fd) {
    // Accepted sockets inherit this. Without it a response written in two
    // parts (headers, then a file's body) waits for the client's delayed
    // acknowledgement: 40 ms per static file on a keep-alive connection.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    svr_sock_ = fd;
    return listen_after_bind();
  }

 private:
  std::vector<Route> routes_;
};

// A server for the given routes with every hook installed. ctx must outlive it.
std::unique_ptr<KovraServer> create_server(const Ctx& ctx, std::vector<Route> routes);

// Handlers of the frame itself: the page and the files below static/.
void index(const Ctx& ctx, const Input& in, Response& res);
void static_file(const Ctx& ctx, const Input& in, Response& res);

}  // namespace kovra
