// The frame on GNU libmicrohttpd.
//
// A request passes through three calls of the access handler on its event
// thread: the first, once its headers are in, runs the guard, the route
// match and the body limit, and answers at once when one of them refuses
// (the library then sends the answer without reading the body and closes);
// the calls that follow carry the body, which goes to memory, to the
// multipart reader, to the import's temporary file, or nowhere; the last one
// suspends the connection and hands the request to the worker pool. When
// the handler is done the worker resumes the connection, and the next call
// queues the answer.
#include "http/server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/values.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Event threads: a few epoll loops are enough to keep loopback busy.
constexpr unsigned EVENT_THREADS = 4;
// Connections that are open at once; beyond it new ones are refused.
constexpr unsigned CONNECTION_LIMIT = 1024;
// A connection on which nothing arrives for this many seconds (idle between
// requests, or stalled inside one) is closed.
constexpr unsigned CONNECTION_TIMEOUT_SECONDS = 5;
// Per connection: the request's headers and the answer's header must fit.
constexpr size_t CONNECTION_MEMORY = 128 * 1024;
// The multipart reader's buffer: a part's headers must fit in it, so a part
// whose headers pass it refuses the request.
constexpr size_t MULTIPART_BUFFER = 8 * 1024;
// The import's file part is written to its temporary file in pieces of this
// size.
constexpr size_t UPLOAD_WRITE_BYTES = 1024 * 1024;
// The import's upload of one request: data/import_<uuid>.upload.tmp.
constexpr std::string_view UPLOAD_PREFIX = "import_";
constexpr std::string_view UPLOAD_SUFFIX = ".upload.tmp";
// A streamed body is asked for in pieces of this size.
constexpr size_t PROVIDER_BLOCK = 256 * 1024;

// --- route matching --------------------------------------------------------

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Matches a path against a pattern. "<name>" takes one non-empty segment;
// "<name...>" (last only) takes the non-empty rest of the path, "/" included.
bool match_pattern(std::string_view pattern, std::string_view path, std::vector<std::string>* args) {
  auto pat = split_path(pattern);
  auto segs = split_path(path);
  args->clear();
  for (size_t i = 0; i < pat.size(); ++i) {
    std::string_view p = pat[i];
    bool is_arg = p.size() > 2 && p.front() == '<' && p.back() == '>';
    if (is_arg && p.size() > 5 && p.substr(p.size() - 4) == "...>") {
      if (i >= segs.size()) return false;
      size_t offset = static_cast<size_t>(segs[i].data() - path.data());
      std::string_view rest = path.substr(offset);
      if (rest.empty()) return false;
      args->emplace_back(rest);
      return true;
    }
    if (i >= segs.size()) return false;
    if (is_arg) {
      if (segs[i].empty()) return false;
      args->emplace_back(segs[i]);
    } else if (p != segs[i]) {
      return false;
    }
  }
  return pat.size() == segs.size();
}

struct Match {
  const Route* route = nullptr;
  std::vector<std::string> args;
  std::set<std::string> path_methods;  // methods of every route the path matches
};

Match match_request(const std::vector<Route>& routes, const std::string& method, const std::string& path) {
  Match m;
  std::string wanted = method == "HEAD" ? "GET" : method;
  std::vector<std::string> args;
  for (const auto& r : routes) {
    if (!match_pattern(r.pattern, path, &args)) continue;
    m.path_methods.insert(r.method);
    if (!m.route && wanted == r.method) {
      m.route = &r;
      m.args = args;
    }
  }
  return m;
}

std::string allow_header(const std::set<std::string>& methods) {
  std::set<std::string> all = methods;
  if (all.count("GET")) all.insert("HEAD");
  all.insert("OPTIONS");
  std::string out;
  for (const auto& m : all) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

// The path of a request target, percent escapes decoded ("+" stays).
std::string decode_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      out += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

std::uint64_t route_limit(const Route& route) {
  if (route.body == BodyKind::none) return UINT64_MAX;  // never read, never refused for its size
  return route.body == BodyKind::import_file ? MAX_IMPORT_BYTES : MAX_CONTENT_LENGTH;
}

// The boundary parameter of a multipart Content-Type, quotes removed.
std::string multipart_boundary(std::string_view content_type) {
  std::string lower = ascii_lower(content_type);
  size_t at = lower.find("boundary=");
  if (at == std::string::npos) return "";
  std::string_view value = content_type.substr(at + 9);
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    return std::string(value.substr(0, value.find('"')));
  }
  return std::string(value.substr(0, value.find_first_of("; \t")));
}

// --- worker pool -------------------------------------------------------------

// A fixed set of threads taking jobs in arrival order. Each connection has
// at most one job at a time, so the queue is bounded by the connection limit.
class WorkerPool {
 public:
  explicit WorkerPool(size_t size) {
    for (size_t i = 0; i < size; ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
      ++unfinished_;
    }
    cv_.notify_one();
  }
  // Waits until every submitted job has finished.
  void wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return unfinished_ == 0; });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--unfinished_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  size_t unfinished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

// --- the server's state --------------------------------------------------------

struct KovraServer::State {
  const Ctx& ctx;
  std::vector<Route> routes;
  WorkerPool workers{std::max<size_t>(4, std::thread::hardware_concurrency())};
  MHD_Daemon* daemon = nullptr;
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool running = false;
  bool stop_asked = false;

  State(const Ctx& c, std::vector<Route> r) : ctx(c), routes(std::move(r)) {}
};

namespace {

// Where the body of a request goes while it arrives.
enum class BodySink { discard, memory, multipart };

// One request, from its request line to the end of its answer.
struct Exchange {
  explicit Exchange(KovraServer::State* owner) : server(owner) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  KovraServer::State* server;
  std::string target;  // as sent: path, "?" and query
  std::string method;
  std::string path;
  bool started = false;
  bool answered = false;          // an answer was queued or written
  std::atomic<bool> done{false};  // the handler has run; res is final
  const Route* route = nullptr;
  std::unique_ptr<Input> in;
  Response res;

  BodySink sink = BodySink::discard;
  std::uint64_t limit = UINT64_MAX;
  std::uint64_t received = 0;
  std::string body;
  std::string content_type;

  // Multipart reading.
  MHD_PostProcessor* post = nullptr;
  std::string close_delimiter;  // "--" boundary "--"
  std::string tail;             // the last bytes of the body, to find it
  bool stream_file_part = false;
  bool current_to_file = false;
  UniqueFd upload;
  std::string upload_buffer;
  std::uint64_t in_memory = 0;
  bool malformed = false;
  bool over_limit = false;
  bool upload_failed = false;

  ~Exchange() {
    if (post) MHD_destroy_post_processor(post);
    upload.reset();
    if (in && !in->upload_path.empty()) {
      std::error_code ec;
      fs::remove(in->upload_path, ec);
    }
  }
};

MHD_Response* make_mhd_response(Exchange& ex, Response& res) {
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
          if (pos >= s->length) return MHD_CONTENT_READER_END_OF_STREAM;
          size_t want = std::min<size_t>(max, s->length - static_cast<size_t>(pos));
          size_t filled = 0;
          DataSink sink;
          sink.write = [&](const char* data, size_t length) {
            size_t take = std::min(length, want - filled);
            std::memcpy(buf + filled, data, take);
            filled += take;
            return take == length && filled < want;
          };
          try {
            s->provider(static_cast<size_t>(pos), want, sink);
          } catch (const std::exception& e) {
            log_error("Streamed answer failed: %s", e.what());
            return MHD_CONTENT_READER_END_WITH_ERROR;
          }
          if (filled == 0) return MHD_CONTENT_READER_END_WITH_ERROR;
          return static_cast<ssize_t>(filled);
        },
        stream, [](void* cls) { delete static_cast<Stream*>(cls); });
    if (!out) delete stream;
  } else {
    // The body lives in the exchange until the library reports the request
    // complete, after the answer was sent.
    out = MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_PERSISTENT);
  }
  if (!out) return nullptr;
  bool html = false;
  for (const auto& [name, value] : res.headers) {
    if (ascii_lower(name) == "content-type" && value.rfind("text/html", 0) == 0) html = true;
  }
  for (const auto& [name, value] : res.headers) {
    if (html && ascii_lower(name) == "cache-control") continue;
    MHD_add_response_header(out, name.c_str(), value.c_str());
  }
  if (html) MHD_add_response_header(out, "Cache-Control", HTML_CACHE_CONTROL);
  for (const auto& [name, value] : security_headers()) MHD_add_response_header(out, name.c_str(), value.c_str());
  (void)ex;
  return out;
}

MHD_Result queue(MHD_Connection* conn, Exchange& ex) {
  ex.answered = true;
  int status = ex.res.status > 0 ? ex.res.status : 200;
  MHD_Response* response = make_mhd_response(ex, ex.res);
  if (!response) return MHD_NO;
  MHD_Result result = MHD_queue_response(conn, static_cast<unsigned>(status), response);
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
void write_413_now(MHD_Connection* conn, Exchange& ex) {
  ex.answered = true;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!info) return;
  Response page;
  set_error_page(page, 413);
  std::string text = "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(page.body.size()) + "\r\n";
  for (const auto& [name, value] : page.headers) text += name + ": " + value + "\r\n";
  text += std::string("Cache-Control: ") + HTML_CACHE_CONTROL + "\r\n";
  for (const auto& [name, value] : security_headers()) text += name + ": " + value + "\r\n";
  text += "\r\n" + page.body;
  size_t sent = 0;
  for (int tries = 0; sent < text.size() && tries < 100; ++tries) {
    ssize_t n = ::send(info->connect_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      break;
    }
  }
  ::shutdown(info->connect_fd, SHUT_WR);
}

// --- multipart -----------------------------------------------------------------

bool flush_upload(Exchange& ex) {
  const char* data = ex.upload_buffer.data();
  size_t size = ex.upload_buffer.size();
  while (size > 0) {
    ssize_t n = ::write(ex.upload.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ex.upload_failed = true;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  ex.upload_buffer.clear();
  return true;
}

MHD_Result on_part_data(void* cls, MHD_ValueKind, const char* key, const char* filename, const char* content_type,
                        const char*, const char* data, uint64_t off, size_t size) {
  auto& ex = *static_cast<Exchange*>(cls);
  Input& in = *ex.in;
  if (off == 0) {  // a new part
    if (ex.current_to_file && !flush_upload(ex)) return MHD_NO;
    ex.current_to_file = false;
    std::string name = key ? key : "";
    if (ex.stream_file_part && name == "file" && !in.has_upload) {
      in.has_upload = true;
      in.upload_filename = filename ? filename : "";
      in.upload_path = ex.server->ctx.data_dir / (std::string(UPLOAD_PREFIX) + new_uuid() + std::string(UPLOAD_SUFFIX));
      ex.upload.reset(::open(in.upload_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!ex.upload) {
        ex.upload_failed = true;
        return MHD_NO;
      }
      ex.current_to_file = true;
    } else {
      in.form.parts.push_back({name, filename ? filename : "", content_type ? content_type : "", {}});
    }
  }
  if (ex.current_to_file) {
    ex.upload_buffer.append(data, size);
    if (ex.upload_buffer.size() >= UPLOAD_WRITE_BYTES && !flush_upload(ex)) return MHD_NO;
    return MHD_YES;
  }
  ex.in_memory += size;
  if (ex.in_memory > MAX_CONTENT_LENGTH) {
    ex.over_limit = true;
    return MHD_NO;
  }
  if (!in.form.parts.empty()) in.form.parts.back().content.append(data, size);
  return MHD_YES;
}

// --- the request's calls -----------------------------------------------------

// The first call: headers are in, no body byte has been read.
MHD_Result start(MHD_Connection* conn, Exchange& ex, const char* method) {
  ex.started = true;
  ex.method = method;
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

  Match m = match_request(ex.server->routes, ex.method, ex.path);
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
        ex.stream_file_part = ex.route->body != BodyKind::form;
        std::string boundary = multipart_boundary(ex.content_type);
        ex.post = boundary.empty() ? nullptr : MHD_create_post_processor(conn, MULTIPART_BUFFER, on_part_data, &ex);
        if (!ex.post) ex.malformed = true;
        ex.close_delimiter = "--" + boundary + "--";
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
void take_body(MHD_Connection* conn, Exchange& ex, const char* data, size_t size) {
  if (ex.answered) return;  // a 413 went out already: drop the rest
  ex.received += size;
  if (ex.received > ex.limit || ex.over_limit) {
    write_413_now(conn, ex);
    return;
  }
  switch (ex.sink) {
    case BodySink::discard:
      return;
    case BodySink::memory:
      ex.body.append(data, size);
      return;
    case BodySink::multipart: {
      if (ex.malformed || ex.upload_failed) return;
      ex.tail.append(data, size);
      size_t keep = ex.close_delimiter.size() + 16;
      if (ex.tail.size() > keep) ex.tail.erase(0, ex.tail.size() - keep);
      if (MHD_post_process(ex.post, data, size) != MHD_YES) {
        if (ex.over_limit) {
          write_413_now(conn, ex);
        } else if (!ex.upload_failed) {
          ex.malformed = true;
        }
      }
      return;
    }
  }
}

// Whether the multipart body ended with its closing delimiter (white space
// after it allowed): a body cut off, or one whose boundary never appears,
// is malformed.
bool multipart_complete(Exchange& ex) {
  bool ok = MHD_destroy_post_processor(ex.post) == MHD_YES;
  ex.post = nullptr;
  if (!ok) return false;
  std::string_view t = ex.tail;
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n' || t.back() == ' ' || t.back() == '\t'))
    t.remove_suffix(1);
  return t.size() >= ex.close_delimiter.size() && t.substr(t.size() - ex.close_delimiter.size()) == ex.close_delimiter;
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
  } catch (const std::exception& e) {
    log_error("Exception on %s %s: %s", ex.method.c_str(), ex.path.c_str(), e.what());
    set_error_page(ex.res, 500);
  } catch (...) {
    log_error("Exception on %s %s: %s", ex.method.c_str(), ex.path.c_str(), "unknown failure");
    set_error_page(ex.res, 500);
  }
}

// The last call: the body is in (or was dropped).
MHD_Result finish(MHD_Connection* conn, Exchange& ex) {
  if (ex.done) return queue(conn, ex);
  if (ex.answered) return MHD_NO;  // a 413 was written directly: close
  if (ex.sink == BodySink::multipart && !ex.malformed && !ex.upload_failed && !multipart_complete(ex))
    ex.malformed = true;
  if (ex.upload && !ex.upload_failed && flush_upload(ex) && ex.upload.close() != 0) ex.upload_failed = true;
  std::string().swap(ex.upload_buffer);
  bool run = true;
  if (ex.upload_failed) {
    log_error("Exception on %s %s: %s", ex.method.c_str(), ex.path.c_str(),
              "cannot write the upload to a temporary file");
    set_error_page(ex.res, 500);
    run = false;
  } else if (ex.malformed) {
    set_error_page(ex.res, 400);
    run = false;
  }
  // Every answer of this call goes out after a suspension, through the
  // worker pool, even the page, static files and the refusals above: an
  // answer queued from this call itself leaves the library (0.9.75) closing
  // later resumed connections of the same event thread unanswered when
  // their client has shut its sending side.
  MHD_suspend_connection(conn);
  ex.server->workers.submit([conn, &ex, run] {
    if (run) run_handler(ex);
    ex.done = true;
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
  if (!ex->started) return start(conn, *ex, method);
  if (*upload_data_size > 0) {
    take_body(conn, *ex, upload_data, *upload_data_size);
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
  delete static_cast<Exchange*>(*request_state);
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
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, on_request, &s,
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd), MHD_OPTION_THREAD_POOL_SIZE, EVENT_THREADS,
      MHD_OPTION_CONNECTION_LIMIT, CONNECTION_LIMIT, MHD_OPTION_CONNECTION_TIMEOUT, CONNECTION_TIMEOUT_SECONDS,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY, MHD_OPTION_URI_LOG_CALLBACK, on_request_line, &s,
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, &s, MHD_OPTION_UNESCAPE_CALLBACK, keep_escapes, &s, MHD_OPTION_END);
  if (!s.daemon) {
    ::close(fd);
    return false;
  }
  std::unique_lock<std::mutex> lock(s.mutex);
  s.running = true;
  s.stopped_cv.notify_all();
  s.stopped_cv.wait(lock, [&] { return s.stop_asked; });
  s.running = false;
  lock.unlock();
  // Handlers under way finish and resume their connections before the
  // library closes them.
  s.workers.wait_idle();
  MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
  return true;
}

void KovraServer::stop() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.stop_asked = true;
  s.stopped_cv.notify_all();
}

bool KovraServer::is_running() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

void remove_abandoned_uploads(const Ctx& ctx) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ctx.data_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > UPLOAD_PREFIX.size() + UPLOAD_SUFFIX.size() && name.rfind(UPLOAD_PREFIX, 0) == 0 &&
        name.compare(name.size() - UPLOAD_SUFFIX.size(), UPLOAD_SUFFIX.size(), UPLOAD_SUFFIX) == 0) {
      std::error_code removed;
      fs::remove(entry.path(), removed);
    }
  }
}

std::unique_ptr<KovraServer> create_server(const Ctx& ctx, std::vector<Route> routes) {
  return std::make_unique<KovraServer>(ctx, std::move(routes));
}

}  // namespace kovra
