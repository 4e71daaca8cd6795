// libFuzzer target for the frame's own readers: query strings, URL-encoded
// forms, lenient JSON bodies and multipart fields (text parts and a streamed
// file part). The first byte of an input picks the reader, the rest is what
// it reads. The readers are called directly, and the same bytes go, as the
// body or query of a well-formed request, over one keep-alive connection to
// a server in this process whose routes only check what the frame handed
// them: no journal, no waiting for bytes that never come, thousands of
// inputs a second. Besides sanitizer reports, it fails on a 500, on an
// answer that does not come, and on a handler seeing what the frame
// promises it never sees (a JSON body that is not an object, a text part
// missing from the fields, a streamed part without its file).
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

#include "http/router.h"
#include "http/server.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;
using kovra::BodyKind;
using kovra::Ctx;
using kovra::Input;
using kovra::Response;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void read_query(const Ctx&, const Input& in, Response& res) {
  for (const char* name : {"", "a", "tag", "year", "a b", "%"}) (void)in.query(name);
  kovra::send_json(res, kovra::Json::object());
}

void read_json(const Ctx&, const Input& in, Response& res) {
  if (!in.json.is_object()) fail("a JSON route was handed a body that is not an object");
  kovra::send_json(res, kovra::Json{{"keys", in.json.size()}});
}

// Text parts are fields, the first of each name wins; file parts stay parts.
void read_form(const Ctx&, const Input& in, Response& res) {
  for (const auto& part : in.form.parts) {
    if (!part.filename.empty()) continue;
    auto value = in.form.field(part.name);
    if (!value) fail("a text part is missing from the fields");
    const kovra::FilePart* first = nullptr;
    for (const auto& p : in.form.parts)
      if (p.name == part.name && p.filename.empty()) {
        first = &p;
        break;
      }
    if (*value != first->content) fail("a field does not hold its first text part");
  }
  kovra::send_json(res, kovra::Json{{"parts", in.form.parts.size()}});
}

void read_upload(const Ctx& ctx, const Input& in, Response& res) {
  if (in.has_upload && !fs::is_regular_file(in.upload_path)) fail("the streamed part has no file");
  read_form(ctx, in, res);
}

const std::vector<kovra::Route>& routes() {
  static const std::vector<kovra::Route> table = {
      {"GET", "/q", read_query, BodyKind::none},
      {"POST", "/json", read_json, BodyKind::json},
      {"POST", "/form", read_form, BodyKind::form},
      {"POST", "/upload", read_upload, BodyKind::upload_file},
  };
  return table;
}

struct Server {
  Ctx ctx;
  std::unique_ptr<kovra::KovraServer> server;
  int port = 0;

  Server() {
    std::string templ = (fs::temp_directory_path() / "kovra-readers-fuzz-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    ctx = kovra::make_ctx(templ);
    fs::create_directories(ctx.data_dir);
    server = kovra::create_server(ctx, routes());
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

// One keep-alive connection, opened again whenever the server closes it
// (it does after a body that broke off).
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}

  // The status of the answer to the request; the server must answer.
  int exchange(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) open();
      if (send_all(request)) {
        int status = read_answer();
        if (status > 0) return status;
      }
      ::close(fd_);  // closed under us: once more on a new connection
      fd_ = -1;
      buffer_.clear();
    }
    fail("no answer to a whole request");
    return 0;
  }

 private:
  void open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("the server refused to connect");
  }
  bool send_all(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) fail("no answer within 10 s");
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Reads one answer whole; 0 when the connection ended first.
  int read_answer() {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return 0;
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    size_t length = 0;
    for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (head.compare(at, 15, "Content-Length:") == 0 || head.compare(at, 15, "content-length:") == 0)
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    while (buffer_.size() < length)
      if (!fill()) return 0;
    buffer_.erase(0, length);
    return head.size() >= 12 ? std::atoi(head.c_str() + 9) : 0;
  }

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

// Bytes a request target cannot carry as they are travel escaped; the query
// reader sees them once decoded.
std::string as_target_text(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = new Server();  // lives for the whole run
  static Connection* conn = new Connection(server->port);
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string host = "127.0.0.1:" + std::to_string(server->port);
  const std::string post_head = "Host: " + host + "\r\nOrigin: http://" + host + "\r\n";
  auto post = [&](const char* path, const std::string& type) {
    return std::string("POST ") + path + " HTTP/1.1\r\n" + post_head + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  };

  std::string request;
  switch (data[0] % 6) {
    case 0: {
      Input in("/q?" + text, {});
      (void)in.query("a");
      (void)kovra::decode_path(text);
      (void)kovra::match_request(routes(), "GET", text);
      request = "GET /q?" + as_target_text(text) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
      break;
    }
    case 1:
      (void)kovra::parse_urlencoded(text);
      request = post("/form", "application/x-www-form-urlencoded");
      break;
    case 2:
    case 3: {
      const char* type = data[0] % 6 == 2 ? "application/json" : "application/vnd.kovra+json; charset=utf-8";
      bool not_object = false;
      if (!kovra::parse_lenient_json(type, text, &not_object).is_object()) fail("the lenient reader gave no object");
      (void)kovra::media_type(text);
      request = post("/json", type);
      break;
    }
    case 4:
      request = post("/form", "multipart/form-data; boundary=XX");
      break;
    case 5:
      request = post("/upload", "multipart/form-data; boundary=XX");
      break;
  }
  int status = conn->exchange(request);
  if (status == 500) fail("answered 500");
  return 0;
}
