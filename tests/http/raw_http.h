// Requests written byte for byte on one TCP connection, for the cases a
// well-behaved client never sends: foreign Host headers, malformed request
// lines, bodies the server never reads, several requests on one keep-alive
// connection.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace kovra::test {

struct RawResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
  bool has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect");
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the peer has closed (or reset) the connection.
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The client has nothing more to send (the server sees the end of the stream).
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // One response; nothing when the connection ends or `timeout_ms` passes
  // before a whole response arrived. HEAD responses carry no body.
  std::optional<RawResponse> read_response(bool head = false, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(deadline)) return std::nullopt;
    RawResponse res;
    std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    size_t line_end = head_text.find("\r\n");
    std::string status_line = head_text.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    res.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
    while (pos < head_text.size()) {
      size_t next = head_text.find("\r\n", pos);
      if (next == std::string::npos) next = head_text.size();
      std::string line = head_text.substr(pos, next - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        res.headers.emplace(name, v == std::string::npos ? "" : line.substr(v));
      }
      pos = next + 2;
    }
    size_t length = res.has("content-length") ? std::stoul(res.header("content-length")) : 0;
    if (head || res.status == 304) length = 0;
    while (buffer_.size() < length)
      if (!fill(deadline)) return std::nullopt;
    res.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return res;
  }

  // True when the server closed the connection (end of stream or reset)
  // within the time; false when it stays open or sends more bytes.
  bool closed_by_server(int timeout_ms = 3000) {
    if (!buffer_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

// A whole request: request line, Host, the extra header lines (each ending
// in "\r\n"), Content-Length when a body is given, and the body.
inline std::string raw_request(const std::string& method, const std::string& target, const std::string& host,
                               const std::string& extra_headers = "", const std::string& body = "",
                               bool with_length = true) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) out += "Host: " + host + "\r\n";
  out += extra_headers;
  if (with_length && (!body.empty() || method == "POST" || method == "PUT"))
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return out;
}

// After an answer, the same connection either serves the next request with
// its own answer or has been closed by the server; it never reads what was
// left of the last request as a new one.
inline void expect_next_in_step(RawConnection& conn, const std::string& host, const std::string& what) {
  if (!conn.send(raw_request("GET", "/api/tags", host))) return;  // closed: fine
  auto next = conn.read_response(false, 5000);
  if (!next) {
    EXPECT_TRUE(conn.closed_by_server()) << what << ": neither answered nor closed";
    return;
  }
  EXPECT_EQ(next->status, 200) << what;
  EXPECT_EQ(next->body, "[]\n") << what;
  EXPECT_FALSE(conn.read_response(false, 300)) << what << ": a stray extra response";
}

}  // namespace kovra::test
