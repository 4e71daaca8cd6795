// The frame: serves the route table it is given on GNU libmicrohttpd, with
// the request guard, the security headers and the framework's own answers.
//
// Event threads (libmicrohttpd's, one epoll loop each) read requests, write
// answers and make the frame's own answers (page, files, refusals). Reading
// routes whose handlers have been answering within a few milliseconds
// run there too; every other handler runs on a bounded pool of workers while
// its connection is suspended, so a slow request, a slow client or a
// half-sent request never holds up another for longer than that.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "http/guard.h"
#include "http/handler.h"

namespace kovra {

class KovraServer {
 public:
  KovraServer(const Ctx& ctx, std::vector<Route> routes);
  ~KovraServer();
  KovraServer(const KovraServer&) = delete;
  KovraServer& operator=(const KovraServer&) = delete;

  // Serves on a listening socket that start-up already holds (so the port is
  // never free between choosing it and serving on it), and blocks until
  // stop(). The server owns the socket from here on. False when serving
  // could not start.
  bool serve_on_socket(int fd);
  // Ends serving: waits for handlers under way, then closes every connection.
  void stop();
  bool is_running() const;

  const std::vector<Route>& routes() const;

  struct State;  // the frame's internals (server.cc)

 private:
  std::unique_ptr<State> state_;
};

// A server for the given routes. ctx must outlive it.
std::unique_ptr<KovraServer> create_server(const Ctx& ctx, std::vector<Route> routes);

// Removes the temporary files of uploads that a previous run left behind
// when it was ended in the middle of a request (Ctrl+C during an import).
void remove_abandoned_uploads(const Ctx& ctx);

// The framework's own HTML page for an error status (404, 405, 413, 500...),
// replacing whatever the answer held.
void set_error_page(Response& res, int status);

// A streamed answer whose handler left the status unset takes a single byte
// range of the request, as files do.
void apply_range_to_stream(const Input& in, Response& res);

// Handlers of the frame itself: the page and the files below static/.
void index(const Ctx& ctx, const Input& in, Response& res);
void static_file(const Ctx& ctx, const Input& in, Response& res);

}  // namespace kovra
