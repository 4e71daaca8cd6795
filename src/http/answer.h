// How an answer becomes bytes: the headers every answer carries, the pieces
// of a streamed body, and an answer written straight to the socket for the
// few cases the HTTP library cannot answer (see server.cc).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/handler.h"

namespace kovra {

// The handler's headers with one Cache-Control for pages (HTML_CACHE_CONTROL
// in place of any other), then the security headers.
std::vector<std::pair<std::string, std::string>> answer_headers(const Response& res);

// Up to `max` bytes of a streamed body of `length` bytes from `pos` on, into
// buf: how many were written, 0 at the end, -1 when the provider failed.
ssize_t provide_piece(const ContentProvider& provider, size_t length, std::uint64_t pos, char* buf, size_t max);

// Writes the whole answer (status line, headers with Content-Length and
// "Connection: close", and the body unless head) to a connected non-blocking
// socket, then shuts its sending side. Gives up when the client is gone or
// the deadline passes; false then.
bool write_answer(int fd, int status, Response& res, bool head, std::chrono::steady_clock::time_point deadline);

}  // namespace kovra
