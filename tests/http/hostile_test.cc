// What a hostile local client can do to the frame: requests that must be
// answered whatever the client does after sending them, header values the
// guard must read exactly as sent, multipart bodies that break, limits that
// refuse at once, slow connections that must not delay anyone else, and
// bodies whose reading must stay linear.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/raw_http.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string multipart(const std::string& host, const std::string& path, const std::string& content_type,
                      const std::string& body) {
  return raw_request("POST", path, host, "Origin: http://" + host + "\r\nContent-Type: " + content_type + "\r\n", body);
}

std::string field(const std::string& name, const std::string& value) {
  return "--XX\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Each request is sent twice: on a connection left open, and on one whose
// client shut its sending side right after the request (allowed by HTTP/1.1,
// and what some command-line clients do). Both must get the same answer, and
// the server must answer the next request at once.
TEST(Hostile, EveryRequestIsAnsweredWhetherOrNotTheClientShutsItsSendingSide) {
  TestApp app(false);
  const std::string host = app.host();
  const std::string origin = "Origin: " + app.origin() + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string account = R"({"name":"Hostile"})";
  const std::string form = "multipart/form-data; boundary=XX";
  struct Case {
    std::string what, request;
    int status;
  } cases[] = {
      {"page", raw_request("GET", "/", host), 200},
      {"static file", raw_request("GET", "/static/style.css", host), 200},
      {"JSON route", raw_request("GET", "/api/tags", host), 200},
      {"HEAD", raw_request("HEAD", "/api/tags", host), 200},
      {"OPTIONS", raw_request("OPTIONS", "/api/trades", host), 200},
      {"no route", raw_request("GET", "/nope", host), 404},
      {"wrong method", raw_request("PATCH", "/api/trades", host, origin), 405},
      {"unsatisfiable range", raw_request("GET", "/static/style.css", host, "Range: bytes=-0\r\n"), 416},
      {"range past the end", raw_request("GET", "/static/style.css", host, "Range: bytes=99999999-\r\n"), 416},
      // The guard reads the bytes as sent. (A NUL inside a value is where
      // the HTTP library ends the value; no browser can put one into a host
      // name or an origin, so the pages the guard stands against cannot use
      // it.)
      {"escaped host", raw_request("GET", "/", "%31%32%37.0.0.1"), 400},
      {"host with a control byte", raw_request("GET", "/", "localhost\x01"), 400},
      {"two hosts, ours first", "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\n\r\n", 400},
      {"two hosts, both ours", "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host + "\r\n\r\n", 400},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"empty origin", raw_request("POST", "/api/accounts", host, "Origin:\r\n" + json, account), 403},
      {"escaped origin",
       raw_request("POST", "/api/accounts", host, "Origin: http%3A%2F%2F" + host + "\r\n" + json, account), 403},
      {"origin with a control byte",
       raw_request("POST", "/api/accounts", host, "Origin: " + app.origin() + "\x01\r\n" + json, account), 403},
      {"two origins", raw_request("POST", "/api/accounts", host, origin + origin + json, account), 403},
      {"two referers",
       raw_request("POST", "/api/accounts", host,
                   "Referer: " + app.origin() + "/\r\nReferer: " + app.origin() + "/\r\n" + json, account),
       403},
      {"referer with a control byte",
       raw_request("POST", "/api/accounts", host, "Referer: " + app.origin() + "/\x7f\r\n" + json, account), 403},
      {"own origin", raw_request("POST", "/api/accounts", host, origin + json, account), 201},
      // Limits refuse on the announced length, before the body.
      {"body announced over the limit",
       raw_request("POST", "/api/accounts", host, origin + json + "Content-Length: 52428801\r\n", "{}", false), 413},
      {"import announced over its limit",
       raw_request("POST", "/api/import", host, origin + "Content-Type: " + form + "\r\nContent-Length: 4294967297\r\n",
                   "--XX", false),
       413},
      {"JSON that is no object", raw_request("POST", "/api/accounts", host, origin + json, "[1]"), 400},
      // Multipart bodies that break are refused; an empty form is a form.
      {"multipart without boundary",
       multipart(host, "/api/trades", "multipart/form-data", field("date", "x") + "--XX--\r\n"), 400},
      {"multipart with an empty boundary",
       multipart(host, "/api/trades", "multipart/form-data; boundary=", field("date", "x")), 400},
      {"boundary not in the body",
       multipart(host, "/api/trades", "multipart/form-data; boundary=YY", field("date", "x") + "--XX--\r\n"), 400},
      {"last part cut off", multipart(host, "/api/trades", form, field("date", "2026-01-02").substr(0, 50)), 400},
      {"no closing boundary", multipart(host, "/api/trades", form, field("date", "2026-01-02")), 400},
      {"file part with a 10,000-character name",
       multipart(host, "/api/trades", form,
                 "--XX\r\nContent-Disposition: form-data; name=\"images\"; filename=\"" + std::string(10000, 'a') +
                     ".png\"\r\n\r\nx\r\n--XX--\r\n"),
       400},
      {"empty form", multipart(host, "/api/trades", form, "--XX--\r\n"), 201},
      {"import without a file", multipart(host, "/api/import", form, field("other", "x") + "--XX--\r\n"), 400},
      {"import cut off",
       multipart(host, "/api/import", form,
                 "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.kovra\"\r\n\r\n{\"app\""),
       400},
  };
  for (const auto& c : cases) {
    for (bool shut : {false, true}) {
      std::string what = c.what + (shut ? " (sending side shut)" : "");
      RawConnection conn(app.port());
      conn.send(c.request);
      if (shut) conn.finish_sending();
      auto res = conn.read_response(c.request.rfind("HEAD", 0) == 0, 5000);
      ASSERT_TRUE(res) << what << ": no answer";
      EXPECT_EQ(res->status, c.status) << what << "\n" << res->body;
      EXPECT_EQ(res->header("x-content-type-options"), "nosniff") << what;

      RawConnection next(app.port());
      ASSERT_TRUE(next.send(raw_request("GET", "/", host))) << what;
      auto started = Clock::now();
      auto page = next.read_response(false, 5000);
      ASSERT_TRUE(page) << what << ": the next request went unanswered";
      EXPECT_EQ(page->status, 200) << what;
      EXPECT_LT(Clock::now() - started, 1s) << what;
    }
  }
}

// The same mix of answers at once from many clients, half of them shutting
// their sending side: answers the frame makes on its event threads (files,
// 404, 405, OPTIONS, refusals) must not cost an answer to any connection
// whose handler is running on a worker meanwhile.
TEST(Hostile, HalfClosedClientsAreAnsweredUnderLoad) {
  TestApp app(false);
  const std::string host = app.host();
  const std::string origin = "Origin: " + app.origin() + "\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {raw_request("GET", "/api/tags", host), 200},
      {raw_request("GET", "/static/style.css", host), 200},
      {raw_request("GET", "/api/session-today", host), 200},
      {raw_request("GET", "/", host), 200},
      {raw_request("GET", "/nope", host), 404},
      {raw_request("PATCH", "/api/trades", host), 405},
      {raw_request("OPTIONS", "/api/trades", host), 200},
      {raw_request("GET", "/", "evil.example"), 400},
      {raw_request("POST", "/api/accounts", host, origin, "[1]"), 400},
      {raw_request("GET", "/static/style.css", host, "If-None-Match: *\r\n"), 304},
  };
  constexpr int CLIENTS = 16, ROUNDS = 60;
  std::atomic<int> unanswered{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < ROUNDS; ++i) {
        const Case& k = cases[(c + i) % std::size(cases)];
        RawConnection conn(app.port());
        conn.send(k.request);
        if ((c + i / std::size(cases)) % 2) conn.finish_sending();
        auto res = conn.read_response(false, 5000);
        if (!res)
          ++unanswered;
        else if (res->status != k.status)
          ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(wrong, 0);
}

// A chunked body announces no length; once it passes the limit it is cut
// off with a 413 while the client is still sending.
TEST(Hostile, ChunkedBodyIsCutOffOnceItPassesTheLimit) {
  TestApp app(false);
  RawConnection conn(app.port());
  ASSERT_TRUE(conn.send("POST /api/accounts HTTP/1.1\r\nHost: " + app.host() + "\r\nOrigin: " + app.origin() +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  for (std::uint64_t sent = 0; sent <= MAX_CONTENT_LENGTH; sent += 0x100000) ASSERT_TRUE(conn.send(chunk));
  // The body has passed the limit and is not finished: the answer comes now.
  auto res = conn.read_response(false, 5000);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->header("x-content-type-options"), "nosniff");
  EXPECT_EQ(app.client().Get("/api/tags")->status, 200);
  auto db = get_db(app.ctx().db_path);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM accounts").getInt(), 1);
}

// Connections that hold half-sent headers cost an event thread nothing.
TEST(Hostile, HalfOpenConnectionsDoNotDelayOthers) {
  TestApp app(false);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 64; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(app.port()));
    ASSERT_TRUE(stalled.back()->send("GET /api/tags HTTP/1.1\r\nHost: " + app.host() + "\r\nX-Half: "));
  }
  std::this_thread::sleep_for(100ms);
  RawConnection conn(app.port());
  auto started = Clock::now();
  ASSERT_TRUE(conn.send(raw_request("GET", "/api/tags", app.host())));
  auto res = conn.read_response(false, 5000);
  auto waited = Clock::now() - started;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(waited, 100ms);
}

// Reading a JSON body is linear in its size: a million keys (about 16 MB,
// under the limit) are answered in seconds, and a repeated key keeps its
// last value.
TEST(Hostile, AMillionKeyJsonBodyIsAnswered) {
  TestApp app(false);
  std::string body = "{\"name\":\"First\"";
  for (int i = 0; i < 1000000; ++i) body += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
  body += ",\"name\":\"Last\"}";
  ASSERT_LT(body.size(), MAX_CONTENT_LENGTH);
  RawConnection conn(app.port());
  ASSERT_TRUE(conn.send(raw_request("POST", "/api/accounts", app.host(),
                                    "Origin: " + app.origin() + "\r\nContent-Type: application/json\r\n", body)));
  auto res = conn.read_response(false, 60000);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201) << res->body;
  auto db = get_db(app.ctx().db_path);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM accounts WHERE name = 'Last'").getInt(), 1);
}

// A page below static/ is a page: one Cache-Control, the page's own.
TEST(Hostile, StaticPagesCarryOneCacheControl) {
  TestApp app(false);
  write_file(app.program_dir() / "static" / "help.html", "<!doctype html><p>help");
  RawConnection conn(app.port());
  ASSERT_TRUE(conn.send(raw_request("GET", "/static/help.html", app.host())));
  auto res = conn.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->headers.count("cache-control"), 1u);
  EXPECT_EQ(res->header("cache-control"), "no-store");
}

}  // namespace
}  // namespace kovra::test
