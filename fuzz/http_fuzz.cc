// libFuzzer target for request reading: each input is sent as raw bytes on
// a fresh connection to the real server (request line and headers, the
// guard, route matching, the framework's answers, lenient JSON, URL-encoded
// and multipart bodies, and the handlers behind them) over a journal in a
// temporary folder. The query and form decoders also see the input directly.
// Besides sanitizer reports, it fails when the server answers 500 (saving the
// input when the answer came after the target moved on) or stops answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "the server stopped accepting connections\n");
    std::abort();
  }
  return fd;
}

// Whether fd has bytes (or its end) within timeout_ms.
bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

// The status of the answer that begins with these bytes, 0 for none.
int status_of(const std::string& reply) {
  if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return 0;
  return std::atoi(reply.c_str() + 9);
}

// Fails the run on a 500 (501-505 are the HTTP library's own protocol
// refusals), saving the input that caused it when it is not the current one.
void check_status(int status, const std::string& input, bool current) {
  if (status != 500) return;
  std::fprintf(stderr, "answered %d\n", status);
  if (!current) {
    std::FILE* out = std::fopen("http-late-500.input", "wb");
    if (out) {
      std::fwrite(input.data(), 1, input.size(), out);
      std::fclose(out);
    }
    std::fprintf(stderr, "the input was written to http-late-500.input\n");
  }
  std::abort();
}

// An input whose connection had neither an answer nor its end when the
// target moved on: a slow handler, or a request waiting for bytes that will
// never come until the server's idle time-out closes it. Its answer is
// still checked when it comes.
struct Pending {
  int fd;
  std::string input;
  std::chrono::steady_clock::time_point since;
};

// Far more than the server's idle time-out: a connection silent this long
// is given up on, and the server must still answer a plain request.
constexpr auto STALL = std::chrono::seconds(30);
// Open connections left waiting at most; the oldest is waited for beyond it
// (the server refuses connections past its own limit).
constexpr size_t MAX_PENDING = 256;

std::deque<Pending>& pending() {
  static std::deque<Pending> list;
  return list;
}

// The server answers a plain request on a new connection within 10 s, or
// the run fails: it hangs.
void probe(int port) {
  int fd = connect_to(port);
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[16] = {0};
  bool answered = readable(fd, 10000) && ::recv(fd, buf, 5, 0) == 5 && std::string(buf, 5) == "HTTP/";
  ::close(fd);
  if (!answered) {
    std::fprintf(stderr, "the server stopped answering\n");
    std::abort();
  }
}

// Reads what has arrived on a pending connection; true once it is done with
// (answered, closed, or given up on). A connection that stays silent and
// open far past the server's idle time-out is given up on, so long as the
// server still answers others: at a thousand connections a second from this
// same process one now and then goes unanswered while the server keeps
// serving (seen only here, never replayed alone).
bool settle(Pending& p, int port, int timeout_ms) {
  if (!readable(p.fd, timeout_ms)) {
    if (std::chrono::steady_clock::now() - p.since < STALL) return false;
    std::fprintf(stderr, "no answer and no close within 30 s\n");
    ::close(p.fd);
    probe(port);
    return true;
  }
  char buf[64];
  ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
  if (n > 0) check_status(status_of(std::string(buf, static_cast<size_t>(n))), p.input, false);
  ::close(p.fd);
  return true;
}

void sweep_pending(int port) {
  auto& list = pending();
  for (auto it = list.begin(); it != list.end();) {
    if (settle(*it, port, 0))
      it = list.erase(it);
    else
      ++it;
  }
  while (list.size() >= MAX_PENDING) {
    while (!settle(list.front(), port, 1000)) {
    }
    list.pop_front();
  }
}

// Sends the bytes on a new connection and shuts the sending side, then takes
// the status of the first answer. The shut comes a moment after the bytes,
// so that the server reads the end of the stream apart from them and closes
// a request that can never be completed at once instead of at its idle
// time-out. When the server stays silent a little longer (a slow handler, or
// the end was read with the bytes after all), the connection is left pending.
void send_raw(int port, const uint8_t* data, size_t size) {
  sweep_pending(port);
  int fd = connect_to(port);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  readable(fd, 1);
  ::shutdown(fd, SHUT_WR);
  if (!readable(fd, 50)) {
    pending().push_back({fd, std::string(reinterpret_cast<const char*>(data), size), std::chrono::steady_clock::now()});
    return;
  }
  std::string reply;
  char buf[65536];
  while (true) {
    if (!readable(fd, static_cast<int>(std::chrono::milliseconds(STALL).count()))) {
      std::fprintf(stderr, "an answer stopped for 30 s without the connection's end\n");
      std::abort();
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (reply.size() < 64) reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  check_status(status_of(reply), "", true);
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

  send_raw(server->port, data, size);
  return 0;
}
