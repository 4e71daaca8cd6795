// How an answer becomes bytes.
#include "http/answer.h"

#include <microhttpd.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "common/values.h"
#include "http/guard.h"

namespace kovra {
namespace {

using Clock = std::chrono::steady_clock;

// Sends every byte, waiting for room in the socket until the deadline.
bool send_all(int fd, const char* data, size_t size, Clock::time_point deadline) {
  // A send may take only part of the data, so the loop moves on by what was accepted. A full
  // socket leads to a poll for the time left until the one shared deadline; an interrupted or
  // timed-out poll simply tries again, and the deadline check ends it.
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

// Must choose the source in the same order as send_body, file before provider before text, or
// Content-Length would not match the bytes sent.
std::uint64_t body_length(const Response& res) {
  if (res.file) return res.file->length;
  if (res.provider) return res.provider_length;
  return res.body.size();
}

bool send_body(int fd, Response& res, Clock::time_point deadline) {
  // Bounds the memory used for large bodies: 600000 bytes go out as 262144, 262144 and 75712.
  constexpr size_t PIECE = 256 * 1024;
  if (!res.file && !res.provider) return send_all(fd, res.body.data(), res.body.size(), deadline);
  std::string buf(PIECE, '\0');
  std::uint64_t length = body_length(res);
  for (std::uint64_t pos = 0; pos < length;) {
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(PIECE, length - pos));
    ssize_t n;
    if (res.file) {
      n = ::pread(res.file->fd.get(), buf.data(), want, static_cast<off_t>(res.file->offset + pos));
      if (n < 0 && errno == EINTR) continue;
    } else {
      n = provide_piece(res.provider, res.provider_length, pos, buf.data(), want);
    }
    // A read of 0 bytes here means the file is shorter than announced, so the promised length
    // cannot be met and the answer fails.
    if (n <= 0 || !send_all(fd, buf.data(), static_cast<size_t>(n), deadline)) return false;
    pos += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

// Two passes, because a Cache-Control header may come before the Content-Type that decides whether
// it is dropped.
std::vector<std::pair<std::string, std::string>> answer_headers(const Response& res) {
  bool html = false;
  for (const auto& [name, value] : res.headers)
    if (ascii_lower(name) == "content-type" && value.rfind("text/html", 0) == 0) html = true;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& header : res.headers)
    if (!html || ascii_lower(header.first) != "cache-control") out.push_back(header);
  if (html) out.emplace_back("Cache-Control", HTML_CACHE_CONTROL);
  for (const auto& header : security_headers()) out.push_back(header);
  return out;
}

ssize_t provide_piece(const ContentProvider& provider, size_t length, std::uint64_t pos, char* buf, size_t max) {
  if (pos >= length) return 0;
  size_t want = std::min<size_t>(max, length - static_cast<size_t>(pos));
  size_t filled = 0;
  DataSink sink;
  // Returns false once the buffer is full, telling the provider to stop. With want 10 and 8 bytes
  // filled, a write of 5 copies 2 and returns false; a write of exactly 2 also returns false.
  sink.write = [&](const char* data, size_t size) {
    size_t take = std::min(size, want - filled);
    std::memcpy(buf + filled, data, take);
    filled += take;
    return take == size && filled < want;
  };
  try {
    provider(static_cast<size_t>(pos), want, sink);
  } catch (const std::exception& e) {
    log_error("Streamed answer failed: %s", e.what());
    return -1;
  }
  // No bytes before the end is a failure, since 0 would read as the end of the body.
  return filled == 0 ? -1 : static_cast<ssize_t>(filled);
}

// With head set, Content-Length still gives the body's full size but no body follows.
bool write_answer(int fd, int status, Response& res, bool head, Clock::time_point deadline) {
  const char* reason = MHD_get_reason_phrase_for(static_cast<unsigned>(status));
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + (reason ? reason : "") +
                     "\r\nConnection: close\r\nContent-Length: " + std::to_string(body_length(res)) + "\r\n";
  for (const auto& [name, value] : answer_headers(res)) text += name + ": " + value + "\r\n";
  text += "\r\n";
  bool ok = send_all(fd, text.data(), text.size(), deadline) && (head || send_body(fd, res, deadline));
  ::shutdown(fd, SHUT_WR);
  return ok;
}

}  // namespace kovra
