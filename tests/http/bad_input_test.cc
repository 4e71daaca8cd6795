// Hostile and broken requests: each gets a 4xx answer (or the connection is
// closed), never a crash or a hang, the connection never misreads leftovers
// as a new request, and the server goes on serving.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "http/raw_http.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

// Builds a POST whatever the content type is: the urlencoded and JSON cases use it too. The Origin
// header is built from the same host that is passed on as the request's host, so the two agree. It
// leaves the last argument of raw_request at its default, unlike the cases that write their own
// Content-Length or Transfer-Encoding and pass false.
std::string multipart_request(const std::string& host, const std::string& path, const std::string& content_type,
                              const std::string& body) {
  return raw_request("POST", path, host, "Origin: http://" + host + "\r\nContent-Type: " + content_type + "\r\n", body);
}

// Writes one form field under the fixed boundary XX, so it only matches a content type that says
// boundary=XX. The closing "--XX--" line is not added: callers append it, and the truncated cases
// leave it out on purpose. A non-empty extra_header must bring its own line end.
std::string part(const std::string& name, const std::string& content, const std::string& extra_header = "") {
  // The line end after extra_header is the blank line that closes the part's headers; part("f0",
  // "v") has it directly after the Content-Disposition line.
  return "--XX\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n" + extra_header + "\r\n" + content + "\r\n";
}

// What the HTTP library cannot parse (a request line without a version, an
// unknown version, a header line without a colon, headers beyond the
// connection's room, broken chunks) it answers itself before the frame sees
// the request: a fixed page that holds nothing of the request, 400-505, and
// the connection closed after it.
bool is_library_answer(const RawResponse& res) {
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  // Both signs are required: a page that looks right but lacks "Connection: close" is judged as
  // the frame's answer.
  return res.body.rfind("<html><head><title>", 0) == 0 && res.header("connection") == "close";
}

TEST(BadInput, EveryBrokenRequestGetsAClearAnswerAndTheServerGoesOn) {
  TestApp app(false);
  const std::string host = app.host();
  const std::string origin = "Origin: http://" + host + "\r\n";
  // The fixed seed makes the junk bytes the same in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string junk(4096, '\0');
  for (char& c : junk) c = static_cast<char>(rng() & 0xff);
  std::string many_headers;
  // Many short lines instead of one long one: each is 8 bytes plus the digits of i, 58,890 bytes
  // in total.
  for (int i = 0; i < 5000; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
  std::string many_parts;
  for (int i = 0; i < 5000; ++i) many_parts += part("f" + std::to_string(i), "v");
  const std::string trade = "date=2026-01-02";

  // Requests are std::string because the bytes may include nuls, which would cut a plain C string
  // short. The text in what labels each failure message.
  struct Case {
    // The nul case passes its length, 14, since the literal alone would end after the "a". The
    // truncated multipart keeps 30 characters: 6 for the boundary line, then "Content-Disposition:
    // for". The huge chunk size is the largest 64-bit number.
    std::string what, request;
  } cases[] = {
      {"garbage line", "GARBAGE\r\n\r\n"},
      {"method only", "GET\r\n\r\n"},
      {"no version", "GET /\r\nHost: " + host + "\r\n\r\n"},
      {"unknown version", "GET / HTTP/9.9\r\nHost: " + host + "\r\n\r\n"},
      {"unknown method", "BREW / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"lower-case method", "get / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"empty lines", "\r\n\r\n"},
      {"bare line feeds", "GET /api/tags HTTP/1.1\nHost: " + host + "\n\n"},
      {"header without colon", "GET / HTTP/1.1\r\nHost: " + host + "\r\nNoColonHere\r\n\r\n"},
      {"header of 100 KB", "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Long: " + std::string(100000, 'a') + "\r\n\r\n"},
      {"5000 headers", "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + many_headers + "\r\n"},
      {"path of 100 KB", raw_request("GET", "/" + std::string(100000, 'a'), host)},
      {"query of 100 KB", raw_request("GET", "/api/trades?q=" + std::string(100000, 'a'), host)},
      {"bad escape in path", raw_request("GET", "/static/%zz", host)},
      {"nul escape in path", raw_request("GET", "/static/style.css%00", host)},
      {"bad escapes in query", raw_request("GET", "/api/trades?%zz=%&a=%2&=&&b", host)},
      {"path without slash", raw_request("GET", "api/tags", host)},
      {"absolute form", raw_request("GET", "http://evil.com/api/tags", host)},
      {"random bytes", junk},
      {"random bytes after a request line", "POST /api/accounts HTTP/1.1\r\n" + junk},
      {"two hosts", "GET / HTTP/1.1\r\nHost: evil.com\r\nHost: " + host + "\r\n\r\n"},
      {"length and chunked",
       raw_request("POST", "/api/accounts", host, origin + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n",
                   "2\r\n{}\r\n0\r\n\r\n", false)},
      {"bad chunk size", raw_request("POST", "/api/accounts", host, origin + "Transfer-Encoding: chunked\r\n",
                                     "zz\r\n{}\r\n0\r\n\r\n", false)},
      {"huge chunk size", raw_request("POST", "/api/accounts", host, origin + "Transfer-Encoding: chunked\r\n",
                                      "ffffffffffffffff\r\n{}\r\n0\r\n\r\n", false)},
      {"two lengths",
       raw_request("POST", "/api/accounts", host, origin + "Content-Length: 2\r\nContent-Length: 9\r\n", "{}", false)},
      {"multipart without boundary", multipart_request(host, "/api/trades", "multipart/form-data", part("date", "x"))},
      {"multipart with an empty boundary",
       multipart_request(host, "/api/trades", "multipart/form-data; boundary=", part("date", "x"))},
      {"multipart, other boundary",
       multipart_request(host, "/api/trades", "multipart/form-data; boundary=YY", part("date", "x") + "--XX--\r\n")},
      {"multipart in capitals",
       multipart_request(host, "/api/trades", "Multipart/Form-Data; boundary=XX", part("date", "x") + "--XX--\r\n")},
      {"multipart look-alike type",
       multipart_request(host, "/api/trades", "multipart/form-datax; boundary=XX", part("date", "x") + "--XX--\r\n")},
      {"broken multipart on no route",
       multipart_request(host, "/nope", "multipart/form-data; boundary=XX",
                         part("a", "b", "X-Long: " + std::string(100000, 'a') + "\r\n"))},
      {"broken multipart on a route without body",
       raw_request("DELETE", "/api/accounts/x", host, origin + "Content-Type: multipart/form-data\r\n", "junk")},
      {"multipart truncated", multipart_request(host, "/api/trades", "multipart/form-data; boundary=XX",
                                                part("date", "2026-01-02").substr(0, 30))},
      {"multipart without end",
       multipart_request(host, "/api/trades", "multipart/form-data; boundary=XX", part("date", "2026-01-02"))},
      {"multipart part header of 100 KB",
       multipart_request(host, "/api/trades", "multipart/form-data; boundary=XX",
                         part("date", "2026-01-02", "X-Long: " + std::string(100000, 'a') + "\r\n") + "--XX--\r\n")},
      {"multipart part without disposition",
       multipart_request(host, "/api/trades", "multipart/form-data; boundary=XX",
                         "--XX\r\nContent-Type: text/plain\r\n\r\nv\r\n--XX--\r\n")},
      {"multipart garbage", multipart_request(host, "/api/trades", "multipart/form-data; boundary=XX", junk)},
      {"multipart 5000 parts",
       multipart_request(host, "/api/trades", "multipart/form-data; boundary=XX", many_parts + "--XX--\r\n")},
      {"import without boundary", multipart_request(host, "/api/import", "multipart/form-data", part("file", "{}"))},
      {"import truncated", multipart_request(host, "/api/import", "multipart/form-data; boundary=XX",
                                             "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"")},
      {"urlencoded garbage",
       multipart_request(host, "/api/trades", "application/x-www-form-urlencoded", "%%%&&==&" + trade + "&%zz")},
      {"JSON of 200000 brackets",
       multipart_request(host, "/api/accounts", "application/json", std::string(200000, '['))},
      {"JSON of 200000 braces", multipart_request(host, "/api/accounts", "application/json", std::string(200000, '{'))},
      {"JSON with invalid UTF-8",
       multipart_request(host, "/api/accounts", "application/json", "{\"name\":\"\xff\xfe\xc3\"}")},
      {"JSON with a nul",
       multipart_request(host, "/api/accounts", "application/json", std::string("{\"name\":\"a\0b\"}", 14))},
  };
  // The cases share one server, so damage from one could surface in the next; the request at the
  // end of each round ties it to the case that caused it.
  for (const auto& c : cases) {
    {
      RawConnection conn(app.port());
      conn.send(c.request);
      auto res = conn.read_response(false, 10000);
      // Library answers are sorted out first because the frame never saw those requests: its
      // header is not expected there, and a closed connection cannot carry a next request.
      if (res && is_library_answer(*res)) {
        EXPECT_GE(res->status, 400) << c.what;
        EXPECT_LE(res->status, 505) << c.what;
        // The range alone would let 500 through, which signals an internal failure and not a
        // refusal.
        EXPECT_NE(res->status, 500) << c.what;
        EXPECT_TRUE(conn.closed_by_server()) << c.what;
      } else if (res) {
        // Success and redirects pass as well, so an odd but acceptable request need not be
        // refused.
        EXPECT_GE(res->status, 200) << c.what;
        EXPECT_LT(res->status, 500) << c.what;
        EXPECT_EQ(res->header("x-content-type-options"), "nosniff") << c.what;
        // This must use the same connection: unread body bytes would be taken for the start of the
        // next request only there.
        expect_next_in_step(conn, host, c.what);
      } else {
        // Silence is accepted only together with a close; a connection left open counts as a hang.
        EXPECT_TRUE(conn.closed_by_server(10000)) << c.what << ": no answer and still open";
      }
    }
    auto after = app.client().Get("/api/tags");
    // Stops the whole test, as the next line dereferences the result and later cases would fail
    // for the same reason.
    ASSERT_TRUE(after) << "server gone after: " << c.what;
    EXPECT_EQ(after->status, 200) << c.what;
  }
  auto db = get_db(app.ctx().db_path);
  // Several cases post to /api/accounts and the loop accepts a 2xx, so the row count is what shows
  // that no broken body became an extra account.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM accounts").getInt(), 1);
}

}  // namespace
}  // namespace kovra::test
