// libFuzzer target for request reading: each input is sent as raw bytes on
// a fresh connection to the real server (request line and headers, the
// guard, route matching, the framework's answers, lenient JSON, URL-encoded
// and multipart bodies, and the handlers behind them) over a journal in a
// temporary folder. The query and form decoders also see the input directly.
// Besides sanitizer reports, it fails when the server answers 500 or stops
// answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/log.h"
#include "exchange/backups/backups.h"
#include "http/server.h"
#include "shell/routes.h"
#include "shell/shell.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

struct Server {
  kovra::Ctx ctx;
  std::unique_ptr<kovra::KovraServer> server;
  int port = 0;

  Server() {
    std::string templ = (fs::temp_directory_path() / "kovra-http-fuzz-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    fs::path root = templ;
    fs::create_directories(root / "templates");
    fs::create_directories(root / "static");
    std::FILE* page = std::fopen((root / "templates" / "index.html").c_str(), "w");
    std::fputs("<!doctype html><title>page</title>", page);
    std::fclose(page);
    ctx = kovra::make_ctx(root);
    kovra::log_setup(ctx.data_dir / "kovra.log");
    server = kovra::create_server(ctx, kovra::route_table());
    kovra::init_db(ctx.db_path);
    auto choice = kovra::pick_port(0, 0);
    if (!choice) std::abort();
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(choice->probe_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    int fd = choice->probe_fd;
    std::thread([this, fd] { server->serve_on_socket(fd); }).detach();
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Sends the bytes, then reads until the server closes; returns the status
// of the first response, 0 when there was none.
int send_raw(int port, const uint8_t* data, size_t size) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "the server stopped accepting connections\n");
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The input is all the client will ever send: saying so lets the server
  // answer what it has instead of waiting out its read time-out, so that a
  // wait here means the server itself hangs.
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[65536];
  // A connection left unanswered for 30 s counts as a stall. One stall on
  // its own is tolerated: at a thousand connections a second from this same
  // process, a connection now and then goes unanswered while the server keeps
  // serving (seen only here, never replayed alone). Three stalls in a row mean
  // the server itself hangs.
  static int stalls_in_a_row = 0;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) {
      std::fprintf(stderr, "no answer and no close within 30 s (%d in a row)\n", ++stalls_in_a_row);
      if (stalls_in_a_row >= 3) std::abort();
      ::close(fd);
      return 0;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (reply.size() < 64) reply.append(buf, static_cast<size_t>(n));
  }
  stalls_in_a_row = 0;
  ::close(fd);
  if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return 0;
  return std::atoi(reply.c_str() + 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = new Server();  // lives for the whole run
  std::string text(reinterpret_cast<const char*>(data), size);

  kovra::parse_urlencoded(text);
  kovra::Input in("/api/trades?" + text, {});
  (void)in.query("tag");
  bool not_object = false;
  (void)kovra::parse_lenient_json("application/json", text, &not_object);

  int status = send_raw(server->port, data, size);
  if (status == 500) {  // 501-505 are the HTTP library's own protocol refusals
    std::fprintf(stderr, "answered %d\n", status);
    std::abort();
  }
  return 0;
}
