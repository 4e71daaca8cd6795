// The frame on GNU libmicrohttpd.
//
// A request passes through three calls of the access handler on its event
// thread: the first, once its headers are in, runs the guard, the route
// match (router.cc) and the body limit, and answers at once when one of them refuses
// (the library then sends the answer without reading the body and closes);
// the calls that follow carry the body, which goes to memory, to the
// multipart reader (multipart.cc), or nowhere; the last one answers at once
// when the frame answers itself or the route's handler is quick, and
// otherwise suspends the connection and hands the request to the worker
// pool. When the handler is done the worker resumes the connection, and the
// next call queues the answer.
#include "http/server.h"

#include <microhttpd.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/refusal.h"
#include "common/storage_fault.h"
#include "common/values.h"
#include "common/work_queue.h"
#include "http/answer.h"
#include "http/multipart.h"
#include "http/router.h"

namespace kovra {
namespace {

// Event threads (one epoll loop each): as many as the machine has cores, at
// least four, since quick handlers run on them.
unsigned event_threads() { return std::max(4u, std::thread::hardware_concurrency()); }
// Connections that are open at once; beyond it new ones are refused.
constexpr unsigned CONNECTION_LIMIT = 1024;
// A connection on which nothing arrives for this many seconds (idle between
// requests, or stalled inside one) is closed.
constexpr unsigned CONNECTION_TIMEOUT_SECONDS = 5;
// Per connection: the request's headers and the answer's header must fit.
constexpr size_t CONNECTION_MEMORY = 32 * 1024;
// A streamed body is asked for in pieces of this size.
constexpr size_t PROVIDER_BLOCK = 256 * 1024;

using Clock = std::chrono::steady_clock;

// A handler runs on the event thread itself, without the hand-over to a
// worker and back, when its route only reads (GET or HEAD, no body) and its
// recent runs took less than this on average: the other connections of that
// event thread wait at most about this long. Every run is timed, so a route
// that turns slow goes back to the workers after one slow run.
constexpr std::uint32_t INLINE_BUDGET_US = 5000;
// Runs of a route timed before it may run on the event thread.
constexpr std::uint32_t INLINE_AFTER_RUNS = 8;

// How long a route's handler has been taking: a moving average of its runs
// (each new run counts for an eighth).
class HandlerTiming {
 public:
  void record(Clock::duration took) {
    auto us = static_cast<std::uint32_t>(
        std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count(), UINT32_MAX / 8));
    std::uint32_t runs = runs_.load(std::memory_order_relaxed);
    std::uint32_t average = runs == 0 ? us : (average_us_.load(std::memory_order_relaxed) * 7 + us) / 8;
    average_us_.store(average, std::memory_order_relaxed);
    if (runs < INLINE_AFTER_RUNS) runs_.store(runs + 1, std::memory_order_relaxed);
  }
  bool quick() const {
    return runs_.load(std::memory_order_relaxed) >= INLINE_AFTER_RUNS &&
           average_us_.load(std::memory_order_relaxed) < INLINE_BUDGET_US;
  }

 private:
  std::atomic<std::uint32_t> average_us_{0};
  std::atomic<std::uint32_t> runs_{0};
};

}  // namespace

// --- the server's state --------------------------------------------------------

struct KovraServer::State {
  const Ctx& ctx;
  std::vector<Route> routes;
  // Handlers run here. Each connection has at most one job at a time, so
  // the queue is bounded by the connection limit.
  WorkQueue workers{std::max<size_t>(4, std::thread::hardware_concurrency())};
  MHD_Daemon* daemon = nullptr;
  std::mutex mutex;
  bool running = false;
  bool stop_asked = false;
  int listen_fd = -1;  // while connections are being accepted

  std::unique_ptr<HandlerTiming[]> timings;  // one per route, in table order

  State(const Ctx& c, std::vector<Route> r)
      : ctx(c), routes(std::move(r)), timings(std::make_unique<HandlerTiming[]>(routes.size())) {}
  HandlerTiming& timing(const Route* route) { return timings[static_cast<size_t>(route - routes.data())]; }
};

namespace {

// Where the body of a request goes while it arrives.
enum class BodySink { discard, memory, multipart };

// Where a request stands, from its request line to the end of its answer.
enum class Phase {
  headers,       // the first call has not come yet
  body,          // the body is arriving (or there is none)
  refused,       // a 413 was written in the middle of the body: close after it
  in_handler,    // suspended; the handler runs on a worker
  answer_ready,  // the handler is done and res is final
  answered,      // the answer was queued
  written,       // the answer was written to the socket past the library: close
};

// One request, from its request line to the end of its answer.
struct Exchange {
  explicit Exchange(KovraServer::State* owner) : server(owner) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  KovraServer::State* server;
  int socket = -1;
  std::string target;  // as sent: path, "?" and query
  std::string method;
  std::string path;
  // Set by the worker, read by the event thread after the resumption.
  std::atomic<Phase> phase{Phase::headers};
  const Route* route = nullptr;
  std::unique_ptr<Input> in;
  Response res;

  BodySink sink = BodySink::discard;
  std::uint64_t limit = UINT64_MAX;
  std::uint64_t received = 0;
  std::string body;
  std::string content_type;
  std::unique_ptr<MultipartReader> multipart;  // after `in`, which it writes to, so it goes first
};

MHD_Response* make_mhd_response(Response& res) {
  MHD_Response* out = nullptr;
  if (res.file) {
    if (res.file->length == 0) {
      out = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else {
      out = MHD_create_response_from_fd_at_offset64(res.file->length, res.file->fd.get(),
                                                    static_cast<int64_t>(res.file->offset));
      if (out) res.file->fd.release();  // the library closes it with the answer
    }
  } else if (res.provider) {
    struct Stream {
      ContentProvider provider;
      size_t length;
    };
    auto* stream = new Stream{res.provider, res.provider_length};
    out = MHD_create_response_from_callback(
        res.provider_length, PROVIDER_BLOCK,
        [](void* cls, uint64_t pos, char* buf, size_t max) -> ssize_t {
          auto* s = static_cast<Stream*>(cls);
          ssize_t n = provide_piece(s->provider, s->length, pos, buf, max);
          if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
          return n < 0 ? MHD_CONTENT_READER_END_WITH_ERROR : n;
        },
        stream, [](void* cls) { delete static_cast<Stream*>(cls); });
    if (!out) delete stream;
  } else {
    // The body lives in the exchange until the library reports the request
    // complete, after the answer was sent.
    out = MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_PERSISTENT);
  }
  if (!out) return nullptr;
  for (const auto& [name, value] : answer_headers(res)) MHD_add_response_header(out, name.c_str(), value.c_str());
  return out;
}

int status_of(const Response& res) { return res.status > 0 ? res.status : 200; }

MHD_Result queue(MHD_Connection* conn, Exchange& ex) {
  ex.phase = Phase::answered;
  MHD_Response* response = make_mhd_response(ex.res);
  if (!response) return MHD_NO;
  MHD_Result result = MHD_queue_response(conn, static_cast<unsigned>(status_of(ex.res)), response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result answer_page(MHD_Connection* conn, Exchange& ex, int status) {
  set_error_page(ex.res, status);
  return queue(conn, ex);
}

// A body that passes its limit after the library began to read it (a
// chunked body, which announces no length) cannot be answered through the
// library until it has read the whole body. The 413 is written to the socket
// directly, at once, and the rest of the body is read and dropped; the
// connection is closed after it.
void write_413_now(Exchange& ex) {
  ex.phase = Phase::refused;
  Response page;
  set_error_page(page, 413);
  write_answer(ex.socket, 413, page, false, Clock::now() + std::chrono::milliseconds(100));
}

// The library (0.9.75) marks a resumed connection readable and reads it
// before it asks for the answer; when the client has shut its sending side,
// that read finds the end of the stream and the library closes the
// connection unanswered. Such a client sends nothing more, so its answer is
// written here, straight to the socket, and the connection closes after it.
bool client_has_shut(int socket) {
  char byte;
  return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// --- the request's calls -----------------------------------------------------

// The first call: headers are in, no body byte has been read.
MHD_Result start(MHD_Connection* conn, Exchange& ex, const char* method) {
  ex.phase = Phase::body;
  ex.method = method;
  if (auto* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD)) ex.socket = info->connect_fd;
  ex.path = decode_path(ex.target);
  ex.in = std::make_unique<Input>(ex.target, std::vector<std::string>{});
  Input& in = *ex.in;

  GuardedHeaders guarded;
  guarded.method = ex.method;
  struct Collect {
    Input* in;
    GuardedHeaders* guarded;
  } collect{&in, &guarded};
  // Every header as sent, lengths included, so a NUL inside a value counts.
  MHD_get_connection_values_n(
      conn, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value, size_t value_size) {
        auto* c = static_cast<Collect*>(cls);
        c->in->headers.emplace_back(ascii_lower(std::string_view(key, key_size)),
                                    std::string(value ? value : "", value ? value_size : 0));
        return MHD_YES;
      },
      &collect);
  for (const auto& [name, value] : in.headers) {
    if (name == "host")
      guarded.host.emplace_back(value);
    else if (name == "origin")
      guarded.origin.emplace_back(value);
    else if (name == "referer")
      guarded.referer.emplace_back(value);
  }
  if (auto refusal = guard_request(guarded)) {
    send_error(ex.res, refusal->status, refusal->message);
    return queue(conn, ex);
  }

  RouteMatch m = match_request(ex.server->routes, ex.method, ex.path);
  if (ex.method == "OPTIONS" && !m.path_methods.empty()) {
    ex.res.status = 200;
    ex.res.set_header("Allow", allow_header(m.path_methods));
    return queue(conn, ex);
  }
  if (!m.route) {
    if (m.path_methods.empty()) return answer_page(conn, ex, 404);
    set_error_page(ex.res, 405);
    ex.res.set_header("Allow", allow_header(m.path_methods));
    return queue(conn, ex);
  }
  ex.route = m.route;
  in.args = std::move(m.args);
  ex.limit = route_limit(*ex.route);
  if (auto length = in.header("content-length")) {
    // The library has checked the number; a length over the route's limit
    // is refused before a byte of the body is read.
    std::uint64_t declared = 0;
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), declared);
    if (error != std::errc() || declared > ex.limit) return answer_page(conn, ex, 413);
  }
  ex.content_type = std::string(in.header("content-type").value_or(""));
  std::string type = media_type(ex.content_type);
  switch (ex.route->body) {
    case BodyKind::none:
      break;
    case BodyKind::json:
      ex.sink = BodySink::memory;
      break;
    case BodyKind::form:
    case BodyKind::import_file:
    case BodyKind::upload_file:
      if (type == "multipart/form-data") {
        ex.sink = BodySink::multipart;
        ex.multipart = std::make_unique<MultipartReader>(conn, ex.content_type, ex.route->body != BodyKind::form, in,
                                                         ex.server->ctx.data_dir);
      } else if (type == "application/x-www-form-urlencoded" && ex.route->body == BodyKind::form) {
        // Decoded by the frame's own reader, the one query strings use, so
        // both read alike (first value wins, stray escapes kept).
        ex.sink = BodySink::memory;
      }
      break;
  }
  return MHD_YES;
}

// A piece of the body.
void take_body(Exchange& ex, const char* data, size_t size) {
  if (ex.phase != Phase::body) return;  // a 413 went out already: drop the rest
  ex.received += size;
  if (ex.received > ex.limit) {
    write_413_now(ex);
    return;
  }
  switch (ex.sink) {
    case BodySink::discard:
      return;
    case BodySink::memory:
      ex.body.append(data, size);
      return;
    case BodySink::multipart:
      ex.multipart->take(data, size);
      if (ex.multipart->outcome() == MultipartReader::Outcome::too_large) write_413_now(ex);
      return;
  }
}

void run_handler(Exchange& ex) {
  const Ctx& ctx = ex.server->ctx;
  Input& in = *ex.in;
  try {
    if (ex.route->body == BodyKind::json) {
      bool not_object = false;
      in.json = parse_lenient_json(ex.content_type, ex.body, &not_object);
      std::string().swap(ex.body);
      if (not_object) {
        send_error(ex.res, 400, "Request body must be a JSON object");
        return;
      }
    } else if (ex.sink == BodySink::memory) {
      in.form.fields = parse_urlencoded(ex.body);
      std::string().swap(ex.body);
    }
    for (const auto& part : in.form.parts)
      if (part.filename.empty()) in.form.fields.emplace(part.name, part.content);
    ex.route->handler(ctx, in, ex.res);
    apply_range_to_stream(in, ex.res);
  } catch (const Refusal& refusal) {
    ex.res.clear();
    send_error(ex.res, refusal.status, refusal.message);
  } catch (const std::exception& e) {
    log_error("Exception on %s %s: %s", ex.method.c_str(), ex.path.c_str(), e.what());
    // A full disk is the user's to mend and is told as such; a damaged
    // journal is checked at once so that the page can say so.
    StorageFault fault = storage_fault_of(e);
    if (fault == StorageFault::damaged && ctx.health) ctx.health->suspect();
    if (fault == StorageFault::disk_full) {
      ex.res.clear();
      send_error(ex.res, DISK_FULL_STATUS, DISK_FULL_MESSAGE);
    } else {
      set_error_page(ex.res, 500);
    }
  } catch (...) {
    log_error("Exception on %s %s: %s", ex.method.c_str(), ex.path.c_str(), "unknown failure");
    set_error_page(ex.res, 500);
  }
}

void run_timed_handler(Exchange& ex, HandlerTiming& timing) {
  auto started = Clock::now();
  run_handler(ex);
  timing.record(Clock::now() - started);
}

// The last call: the body is in (or was dropped).
MHD_Result finish(MHD_Connection* conn, Exchange& ex) {
  if (ex.phase == Phase::answer_ready) return queue(conn, ex);
  if (ex.phase != Phase::body) return MHD_NO;  // written past the library: close
  bool run = true;
  if (ex.multipart) {
    switch (ex.multipart->finish()) {
      case MultipartReader::Outcome::reading:
        break;
      case MultipartReader::Outcome::write_failed:
        log_error("Exception on %s %s: %s", ex.method.c_str(), ex.path.c_str(),
                  "cannot write the upload to a temporary file");
        set_error_page(ex.res, 500);
        run = false;
        break;
      case MultipartReader::Outcome::malformed:
      case MultipartReader::Outcome::too_large:
        set_error_page(ex.res, 400);
        run = false;
        break;
    }
  }
  // The frame's own answers (its page and files, and the refusals above)
  // are made here, on the event thread: they read no more than one file.
  // So are the answers of reading routes that have been quick; the other
  // handlers run on a worker while the connection is suspended.
  if (!run || ex.route->handler == &static_file || ex.route->handler == &index) {
    if (run) run_handler(ex);
    return queue(conn, ex);
  }
  HandlerTiming& timing = ex.server->timing(ex.route);
  if (ex.route->body == BodyKind::none && (ex.method == "GET" || ex.method == "HEAD") && timing.quick()) {
    run_timed_handler(ex, timing);
    return queue(conn, ex);
  }
  ex.phase = Phase::in_handler;
  MHD_suspend_connection(conn);
  ex.server->workers.submit([conn, &ex, &timing] {
    run_timed_handler(ex, timing);
    if (client_has_shut(ex.socket)) {
      write_answer(ex.socket, status_of(ex.res), ex.res, ex.method == "HEAD",
                   Clock::now() + std::chrono::seconds(CONNECTION_TIMEOUT_SECONDS));
      ex.phase = Phase::written;
    } else {
      ex.phase = Phase::answer_ready;
    }
    MHD_resume_connection(conn);
  });
  return MHD_YES;
}

MHD_Result on_request(void* cls, MHD_Connection* conn, const char*, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** request_state) {
  auto* ex = static_cast<Exchange*>(*request_state);
  if (!ex) {  // no request line was logged: cannot happen, but never crash on it
    ex = new Exchange(static_cast<KovraServer::State*>(cls));
    *request_state = ex;
  }
  if (ex->phase == Phase::headers) return start(conn, *ex, method);
  if (*upload_data_size > 0) {
    take_body(*ex, upload_data, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }
  return finish(conn, *ex);
}

// Called with the request target as sent, before the library decodes
// anything; what it returns is the request's state from then on.
void* on_request_line(void* cls, const char* uri, MHD_Connection*) {
  auto* ex = new Exchange(static_cast<KovraServer::State*>(cls));
  ex->target = uri ? uri : "";
  return ex;
}

void on_completed(void*, MHD_Connection*, void** request_state, MHD_RequestTerminationCode) {
  auto* ex = static_cast<Exchange*>(*request_state);
  // The client shut its sending side after the worker looked: the library
  // is closing the connection on resumption, and the answer goes out here,
  // before it does.
  if (ex && ex->phase == Phase::answer_ready)
    write_answer(ex->socket, status_of(ex->res), ex->res, ex->method == "HEAD",
                 Clock::now() + std::chrono::milliseconds(500));
  delete ex;
  *request_state = nullptr;
}

// The path and query are decoded by the frame itself, from the bytes sent.
size_t keep_escapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

}  // namespace

KovraServer::KovraServer(const Ctx& ctx, std::vector<Route> routes)
    : state_(std::make_unique<State>(ctx, std::move(routes))) {}

KovraServer::~KovraServer() { stop(); }

const std::vector<Route>& KovraServer::routes() const { return state_->routes; }

bool KovraServer::serve_on_socket(int fd) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stop_asked) {
      ::close(fd);
      return true;
    }
  }
  // No compression: on loopback sending the bytes costs less than
  // compressing them.
  s.daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, on_request, &s, MHD_OPTION_THREAD_POOL_SIZE, event_threads(), MHD_OPTION_CONNECTION_LIMIT,
      CONNECTION_LIMIT, MHD_OPTION_CONNECTION_TIMEOUT, CONNECTION_TIMEOUT_SECONDS, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      CONNECTION_MEMORY, MHD_OPTION_URI_LOG_CALLBACK, on_request_line, &s, MHD_OPTION_NOTIFY_COMPLETED, on_completed,
      &s, MHD_OPTION_UNESCAPE_CALLBACK, keep_escapes, &s, MHD_OPTION_END);
  if (!s.daemon) {
    ::close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.listen_fd = fd;
    s.running = !s.stop_asked;
  }
  // Connections are accepted here and handed to the event threads, which
  // the library picks by the descriptor's number: connections opened
  // together (a page's, a benchmark's) land on different event threads. The
  // library's own accepting lets one event thread take several in a burst,
  // and keep-alive connections then share that thread for good.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, -1);
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.stop_asked) break;
    }
    if (ready <= 0) continue;
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_CLOEXEC);
    if (client < 0) {
      // Out of descriptors: the others' connections end in time.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    MHD_add_connection(s.daemon, client, reinterpret_cast<sockaddr*>(&addr), length);  // closes it on failure
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.running = false;
    s.listen_fd = -1;
  }
  // Handlers under way finish and resume their connections before the
  // library closes them.
  s.workers.wait_idle();
  MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
  ::close(fd);
  return true;
}

void KovraServer::stop() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stop_asked = true;
  if (s.listen_fd >= 0) ::shutdown(s.listen_fd, SHUT_RDWR);  // wakes the accepting loop
}

bool KovraServer::is_running() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

std::unique_ptr<KovraServer> create_server(const Ctx& ctx, std::vector<Route> routes) {
  return std::make_unique<KovraServer>(ctx, std::move(routes));
}

}  // namespace kovra
