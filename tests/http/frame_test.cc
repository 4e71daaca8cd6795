// The frame seen from outside: routing and the framework's own answers, the
// request guard, the security headers, the page, static files, body reading
// and limits, and connections that must stay in step after bodies the
// server did not want.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/raw_http.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

// Compared as a whole string, so any change to the server's policy, even in order or spacing, has
// to be repeated here.
const std::string CSP =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "script-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'";

// Every response of the server carries these, whoever made it.
void expect_security_headers(const RawResponse& res, const std::string& what) {
  EXPECT_EQ(res.header("content-security-policy"), CSP) << what;
  EXPECT_EQ(res.header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(res.header("x-frame-options"), "DENY") << what;
  EXPECT_EQ(res.header("referrer-policy"), "no-referrer") << what;
  // A match at position 0 is a prefix test, so "text/html; charset=utf-8" counts as HTML. Only
  // HTML is held to "no-store" here; static files and JSON have rules of their own in the tests
  // below.
  if (res.header("content-type").rfind("text/html", 0) == 0) {
    EXPECT_EQ(res.header("cache-control"), "no-store") << what;
  }
}

// Both the type and the markup are needed, so a response with an HTML type but an empty body does
// not count as a page.
bool is_html_page(const RawResponse& res) {
  return res.header("content-type").rfind("text/html", 0) == 0 && res.body.find("<html") != std::string::npos;
}

Json error_of(const RawResponse& res) {
  // The type must match exactly, without a charset parameter. Anything else yields a JSON null,
  // which is unequal to any expected error object, so the caller's comparison fails instead of the
  // parser.
  if (res.header("content-type") != "application/json") return nullptr;
  return parse_json(res.body);
}

// One request on a fresh connection. A server may answer and close before
// the whole request was sent (a body over its limit); the answer counts.
RawResponse send_one(const TestApp& app, const std::string& request, bool head = false) {
  RawConnection conn(app.port());
  // The result of the send is left unchecked on purpose, because the server may close while the
  // rest of a large body is still on its way.
  conn.send(request);
  auto res = conn.read_response(head);
  // The failure is recorded without ending the test, and the caller goes on with an empty
  // response. The request is cut to 200 characters because some of them carry a body above the
  // size limit.
  if (!res) ADD_FAILURE() << "no response to: " << request.substr(0, 200);
  return res.value_or(RawResponse{});
}

// Reads the database directly instead of asking the API, so it shows what was really stored. A new
// app has one account, hence the "1" that the tests expect after refused requests.
std::string count_accounts(const TestApp& app) {
  auto db = get_db(app.ctx().db_path);
  return db.execAndGet("SELECT COUNT(*) FROM accounts").getString();
}

// GoogleTest builds a new fixture for each test, so accounts, files and trades from one test are
// not seen by the next. The members are initialised in the order they are declared: `app` has to
// stay first because the other two call it.
class Frame : public ::testing::Test {
 protected:
  TestApp app{false};
  std::string host = app.host();
  // Ends with its own line break, so tests can append further header lines directly to it.
  std::string origin_header = "Origin: " + app.origin() + "\r\n";
};

TEST_F(Frame, FrameworkAnswersForFailedMatchesOptionsAndHead) {
  // The Allow value is compared as a whole, with the methods in alphabetical order. For
  // /api/accounts/reorder it joins two routes that fit the path: POST of the reorder route itself,
  // and PUT and DELETE of the route that takes an account id.
  struct Case {
    std::string method, target;
    int status;
    std::string allow;  // "" when no Allow header is expected
    bool html_page;
  } cases[] = {
      {"GET", "/nope", 404, "", true},
      {"GET", "/api/trades/", 404, "", true},
      {"GET", "/API/trades", 404, "", true},
      {"GET", "/static/", 404, "", true},
      {"GET", "/api/images/x/thumb", 404, "", true},
      {"GET", "/api/images/x", 405, "DELETE, OPTIONS", true},
      {"PATCH", "/api/trades", 405, "GET, HEAD, OPTIONS, POST", true},
      {"GET", "/api/accounts/reorder", 405, "DELETE, OPTIONS, POST, PUT", true},
      {"POST", "/api/tags", 405, "GET, HEAD, OPTIONS", true},
      {"DELETE", "/", 405, "GET, HEAD, OPTIONS", true},
      {"OPTIONS", "/api/trades", 200, "GET, HEAD, OPTIONS, POST", false},
      {"OPTIONS", "/api/images/abc/full", 200, "GET, HEAD, OPTIONS", false},
      {"OPTIONS", "/static/style.css", 200, "GET, HEAD, OPTIONS", false},
      {"OPTIONS", "/nope", 404, "", true},
  };
  for (const auto& c : cases) {
    std::string what = c.method + " " + c.target;
    // Writes carry the app's own origin, so a 403 from the request guard cannot take the place of
    // the 404 or 405 under test.
    std::string extra = c.method == "GET" || c.method == "OPTIONS" ? "" : origin_header;
    RawResponse res = send_one(app, raw_request(c.method, c.target, host, extra));
    EXPECT_EQ(res.status, c.status) << what;
    EXPECT_EQ(res.header("allow"), c.allow) << what;
    EXPECT_EQ(is_html_page(res), c.html_page) << what;
    // An OPTIONS request on a known path is answered by the Allow header alone. On an unknown path
    // it gets the ordinary 404 page, so only status 200 is held to an empty body.
    if (c.method == "OPTIONS" && c.status == 200) {
      EXPECT_EQ(res.body, "") << what;
    }
    expect_security_headers(res, what);
  }
}

TEST_F(Frame, HeadAnswersLikeGetWithoutBody) {
  for (const std::string target : {"/", "/static/style.css", "/api/tags", "/api/accounts"}) {
    // GET, HEAD and the request after them share one connection on purpose: body bytes wrongly
    // sent after the HEAD answer would be read as the start of the next response.
    RawConnection conn(app.port());
    ASSERT_TRUE(conn.send(raw_request("GET", target, host)));
    auto get = conn.read_response();
    ASSERT_TRUE(conn.send(raw_request("HEAD", target, host)));
    // The argument says that this answers a HEAD request. Such an answer may state the length of a
    // body that does not follow, and a reader that waited for it would hang.
    auto head = conn.read_response(true);
    ASSERT_TRUE(get && head) << target;
    EXPECT_EQ(head->status, 200) << target;
    EXPECT_EQ(head->header("content-type"), get->header("content-type")) << target;
    EXPECT_EQ(head->body, "") << target;
    // The connection is still in step: no body bytes were left behind.
    ASSERT_TRUE(conn.send(raw_request("GET", "/api/tags", host)));
    auto after = conn.read_response();
    ASSERT_TRUE(after) << target;
    EXPECT_EQ(after->status, 200) << target;
    // A new app has no tags, so the exact body is known and a shifted response would show.
    EXPECT_EQ(after->body, "[]\n") << target;
  }
}

TEST_F(Frame, HostCheckOnEveryMethodAndPath) {
  struct HostCase {
    std::string host;
    bool passes;
  } hosts[] = {
      {host, true},
      {"127.0.0.1:5000", true},
      {"localhost:5000", true},
      {"LOCALHOST:5000", true},
      {"[::1]:5000", true},
      {"[::1]", true},
      {"localhost", true},
      {"127.0.0.2", false},
      {"127.0.0.2:5000", false},
      {"evil.com", false},
      {"evil.com:5000", false},
      {"localhost.", false},
      {"localhost.:5000", false},
      {"localhost.evil.com", false},
      {"[::2]:5000", false},
      {"", false},
  };
  // The targets mix the page, static files, API routes and unknown paths, with and without a body.
  // With 16 hosts and 9 targets the loops send 144 requests, each on its own connection.
  struct Target {
    std::string method, path, body;
  } targets[] = {
      {"GET", "/", ""},
      {"GET", "/static/style.css", ""},
      {"GET", "/nope", ""},
      {"GET", "/api/tags", ""},
      {"HEAD", "/", ""},
      {"OPTIONS", "/api/trades", ""},
      {"POST", "/api/accounts/reorder", "{}"},
      {"POST", "/nope", "x"},
      {"DELETE", "/api/accounts/x", ""},
  };
  for (const auto& h : hosts) {
    for (const auto& t : targets) {
      std::string what = t.method + " " + t.path + " Host=" + h.host;
      // Our own page's Origin for this Host, so only the host check can refuse.
      std::string extra = "Origin: http://" + h.host + "\r\n";
      // The empty entry stands for a request with no Host line at all, so its text is put together
      // by hand, including the Content-Length that keeps the body readable.
      std::string request = h.host.empty()
                                ? t.method + " " + t.path + " HTTP/1.1\r\n" + extra +
                                      "Content-Length: " + std::to_string(t.body.size()) + "\r\n\r\n" + t.body
                                : raw_request(t.method, t.path, h.host, extra, t.body);
      RawResponse res = send_one(app, request, t.method == "HEAD");
      if (h.passes) {
        // Passing the guard does not mean success: /nope still gets its 404 and DELETE of account
        // "x" its 400. So the test looks for the absence of the guard's message, not for a status.
        EXPECT_EQ(res.body.find("Invalid Host header"), std::string::npos) << what;
        EXPECT_NE(res.status, 0) << what;
      } else {
        EXPECT_EQ(res.status, 400) << what;
        // A HEAD answer has no body to hold the error, so only its status and headers can be
        // checked.
        if (t.method != "HEAD") {
          EXPECT_EQ(error_of(res), Json({{"error", "Invalid Host header"}})) << what;
        }
        expect_security_headers(res, what);
      }
    }
  }
}

TEST_F(Frame, OriginAndRefererChecksOnWrites) {
  const std::string expected = app.origin();
  // Kept as text, not parsed, so the exact bytes of the answer are checked together with the line
  // break added below.
  const std::string blocked = R"({"error":"Cross-origin request blocked"})";
  // Origin must equal the app's origin to the letter: another scheme, a trailing slash or
  // upper-case HTTP is blocked. Referer must be that origin, alone or followed by "/", so one more
  // digit on the port or ".evil.com" after it is blocked. When both are sent both must fit, and a
  // write with neither passes. GET and OPTIONS are exempt.
  struct Case {
    std::string method, path, headers, body;
    bool blocked;
  } cases[] = {
      {"POST", "/api/accounts/reorder", "Origin: " + expected + "\r\n", "{}", false},
      {"POST", "/api/accounts/reorder", "", "{}", false},
      {"POST", "/api/accounts/reorder", "Origin: http://localhost:" + std::to_string(app.port()) + "\r\n", "{}", true},
      {"POST", "/api/accounts/reorder", "Origin: null\r\n", "{}", true},
      {"POST", "/api/accounts/reorder", "Origin: https://" + host + "\r\n", "{}", true},
      {"POST", "/api/accounts/reorder", "Origin: " + expected + "/\r\n", "{}", true},
      {"POST", "/api/accounts/reorder", "Origin: HTTP://" + host + "\r\n", "{}", true},
      {"DELETE", "/api/accounts/x", "Origin: " + expected + "\r\nReferer: https://evil.com/\r\n", "", true},
      {"DELETE", "/api/accounts/x", "Referer: " + expected + "/\r\n", "", false},
      {"PUT", "/api/accounts/x", "Referer: " + expected + "1\r\n", "{}", true},
      {"PUT", "/api/accounts/x", "Referer: " + expected + "/any/path?q=1\r\n", "{}", false},
      {"PUT", "/api/accounts/x", "Referer: " + expected + "\r\n", "{}", false},
      {"PUT", "/api/accounts/x", "Referer: " + expected + ".evil.com/\r\n", "{}", true},
      {"PATCH", "/api/trades", "Origin: http://evil.com\r\n", "", true},
      {"POST", "/nope", "Origin: http://evil.com\r\n", "x", true},
      {"POST", "/nope", "Origin: http://evil.com\r\n", "", true},
      {"GET", "/api/tags", "Origin: http://evil.com\r\nReferer: http://evil.com/\r\n", "", false},
      {"OPTIONS", "/api/trades", "Origin: http://evil.com\r\n", "", false},
  };
  for (const auto& c : cases) {
    std::string what = c.method + " " + c.path + " [" + c.headers + "]";
    RawResponse res = send_one(app, raw_request(c.method, c.path, host, c.headers, c.body));
    // The check comes before routing: a foreign origin gets 403 on /nope and for PATCH on
    // /api/trades, where the router alone would answer 404 and 405.
    if (c.blocked) {
      EXPECT_EQ(res.status, 403) << what;
      EXPECT_EQ(res.body, blocked + "\n") << what;
      expect_security_headers(res, what);
    } else {
      // Several of the allowed requests name an account that does not exist and are answered with
      // other errors, so only the guard's own status is ruled out.
      EXPECT_NE(res.status, 403) << what;
    }
  }
  // A refused write leaves no trace, even on a route that would store.
  RawResponse refused = send_one(
      app, raw_request("POST", "/api/accounts", host, "Origin: http://evil.com\r\nContent-Type: application/json\r\n",
                       R"({"name":"Sneaky"})"));
  EXPECT_EQ(refused.status, 403);
  // The new app's own account is still the only one, so the handler did not store "Sneaky" before
  // the refusal.
  EXPECT_EQ(count_accounts(app), "1");
}

// A request the HTTP library cannot parse is answered by the library itself,
// with a fixed text that holds nothing of the request, before the frame sees
// it: that answer alone goes without the frame's headers.
TEST_F(Frame, SecurityHeadersOnEveryKindOfResponse) {
  // `from_frame` defaults to true, so only the row the library answers by itself has to set it. An
  // empty type prefix matches any content type, a missing one included. The 413 row sends one byte
  // more than the limit.
  struct Case {
    std::string what, request;
    int status;
    std::string content_type_prefix;
    bool from_frame = true;
  } cases[] = {
      {"page", raw_request("GET", "/", host), 200, "text/html"},
      {"json", raw_request("GET", "/api/tags", host), 200, "application/json"},
      {"static", raw_request("GET", "/static/style.css", host), 200, "text/css"},
      {"handler error", raw_request("DELETE", "/api/accounts/x", host, origin_header), 400, "application/json"},
      {"guard 400", raw_request("GET", "/", "evil.com"), 400, "application/json"},
      {"guard 403", raw_request("POST", "/api/accounts", host, "Origin: null\r\n", "{}"), 403, "application/json"},
      {"404", raw_request("GET", "/nope", host), 404, "text/html"},
      {"405", raw_request("PATCH", "/api/trades", host, origin_header), 405, "text/html"},
      {"413", raw_request("POST", "/api/accounts", host, origin_header, std::string(MAX_CONTENT_LENGTH + 1, ' ')), 413,
       "text/html"},
      {"malformed request line", "GET /\r\n\r\n", 400, "", false},
  };
  for (const auto& c : cases) {
    RawResponse res = send_one(app, c.request);
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.header("content-type").rfind(c.content_type_prefix, 0), 0u)
        << c.what << ": " << res.header("content-type");
    if (c.from_frame) expect_security_headers(res, c.what);
    // JSON answers carry no Cache-Control header, and this holds for the guard's and the handlers'
    // errors as well as for data.
    if (c.content_type_prefix == "application/json") {
      EXPECT_EQ(res.header("cache-control"), "") << c.what;
    }
  }
}

TEST_F(Frame, PageIsServedAsHtmlThatIsNeverStored) {
  RawResponse res = send_one(app, raw_request("GET", "/", host));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.header("cache-control"), "no-store");
  // The page goes out byte for byte as it is on disk, so nothing is filled into the template on
  // the way.
  EXPECT_EQ(res.body, read_file(app.program_dir() / "templates" / "index.html"));
}

TEST_F(Frame, FailingHandlerGivesThePageOf500AndTheServerGoesOn) {
  // The app is already running when the file goes, so the test relies on the page being read when
  // it is requested. A copy kept from the start would still be served with 200.
  fs::remove(app.program_dir() / "templates" / "index.html");
  ::testing::internal::CaptureStderr();
  RawConnection conn(app.port());
  ASSERT_TRUE(conn.send(raw_request("GET", "/", host)));
  auto res = conn.read_response();
  // The capture ends after the response has been read, so that it covers the handling of the
  // request, but before the first fatal check: a return at that point would leave stderr
  // redirected for the tests that follow.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_TRUE(is_html_page(*res));
  expect_security_headers(*res, "500");
  EXPECT_NE(err.find("GET /"), std::string::npos) << err;
  // The failure is an ERROR record of the program's log, with method, path
  // and reason.
  std::string log = read_file(app.ctx().data_dir / "kovra.log");
  EXPECT_NE(log.find("[ERROR] kovra: Exception on GET /: page template templates/index.html is missing"),
            std::string::npos)
      << log;
  // The exception's text stays in the log, out of the response.
  EXPECT_EQ(res->body.find("index.html"), std::string::npos);
  // The headers are searched as well as the body, because cpp-httplib can put the text of an
  // uncaught exception into a response header.
  for (const auto& h : res->headers) EXPECT_EQ(h.second.find("index.html"), std::string::npos) << h.first;
  // The same connection and new ones go on being served.
  ASSERT_TRUE(conn.send(raw_request("GET", "/api/tags", host)));
  auto next = conn.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  // This route does not need the missing template, so its 200 shows that the failure stayed with
  // the one page.
  EXPECT_EQ(send_one(app, raw_request("GET", "/api/accounts", host)).status, 200);
}

TEST_F(Frame, StaticFilesWithValidatorsConditionalsAndRanges) {
  // The files are added while the app is running and must be served without a restart.
  fs::path static_dir = app.program_dir() / "static";
  fs::create_directories(static_dir / "sub");
  write_file(static_dir / "sub" / "notes.txt", "0123456789");
  write_file(static_dir / "icon.svg", "<svg/>");
  write_file(static_dir / "data.bin", "\x01\x02");
  // The type follows from the file extension. Text types name their charset, SVG does not, and an
  // extension without a known type falls back to application/octet-stream.
  struct Type {
    std::string path, content_type;
  } types[] = {
      {"style.css", "text/css; charset=utf-8"},       {"js/main.js", "text/javascript; charset=utf-8"},
      {"sub/notes.txt", "text/plain; charset=utf-8"}, {"icon.svg", "image/svg+xml"},
      {"data.bin", "application/octet-stream"},
  };
  for (const auto& t : types) {
    RawResponse res = send_one(app, raw_request("GET", "/static/" + t.path, host));
    EXPECT_EQ(res.status, 200) << t.path;
    EXPECT_EQ(res.header("content-type"), t.content_type) << t.path;
    // "no-cache" lets a browser keep the file but makes it ask again before each use, which is why
    // the ETag and Last-Modified checked below must be there.
    EXPECT_EQ(res.header("cache-control"), "no-cache") << t.path;
    EXPECT_EQ(res.body, read_file(static_dir / t.path)) << t.path;
    EXPECT_FALSE(res.header("etag").empty()) << t.path;
    EXPECT_FALSE(res.header("last-modified").empty()) << t.path;
    expect_security_headers(res, t.path);
  }

  RawResponse first = send_one(app, raw_request("GET", "/static/sub/notes.txt", host));
  // The real validators are taken from a plain GET and fed back in the conditional requests.
  // Putting "W/" in front of the tag only makes sense while the server sends a strong one.
  std::string etag = first.header("etag");
  std::string modified = first.header("last-modified");
  // A tag matches inside a list and with the weak prefix, and a date that cannot be parsed is
  // ignored, which gives the full file. Ranges count from 0 and include both ends: of
  // "0123456789", bytes=2-5 is "2345", bytes=-3 is the last three bytes "789", and bytes=8- is
  // "89".
  struct Conditional {
    std::string headers;
    int status;
    std::string body;
  } conditionals[] = {
      {"If-None-Match: " + etag + "\r\n", 304, ""},
      {"If-None-Match: \"other\", " + etag + "\r\n", 304, ""},
      {"If-None-Match: W/" + etag + "\r\n", 304, ""},
      {"If-None-Match: \"other\"\r\n", 200, "0123456789"},
      {"If-Modified-Since: " + modified + "\r\n", 304, ""},
      {"If-Modified-Since: Mon, 01 Jan 1990 00:00:00 GMT\r\n", 200, "0123456789"},
      {"If-Modified-Since: not a date\r\n", 200, "0123456789"},
      // The entity tag decides when both are sent.
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200, "0123456789"},
      {"Range: bytes=2-5\r\n", 206, "2345"},
      {"Range: bytes=-3\r\n", 206, "789"},
      {"Range: bytes=8-\r\n", 206, "89"},
  };
  for (const auto& c : conditionals) {
    RawConnection conn(app.port());
    ASSERT_TRUE(conn.send(raw_request("GET", "/static/sub/notes.txt", host, c.headers)));
    auto res = conn.read_response();
    ASSERT_TRUE(res) << c.headers;
    EXPECT_EQ(res->status, c.status) << c.headers;
    EXPECT_EQ(res->body, c.body) << c.headers;
    // A 304 has to repeat the validator and the cache rule as well, so that the browser can
    // refresh the copy it keeps.
    EXPECT_EQ(res->header("etag"), etag) << c.headers;
    EXPECT_EQ(res->header("cache-control"), "no-cache") << c.headers;
    if (c.status == 206) {
      EXPECT_EQ(res->header("content-range").rfind("bytes ", 0), 0u) << c.headers;
    }
    expect_security_headers(*res, c.headers);
    // Nothing of the file is left on the connection after a 304 or 206.
    ASSERT_TRUE(conn.send(raw_request("GET", "/api/tags", host)));
    auto next = conn.read_response();
    ASSERT_TRUE(next) << c.headers;
    EXPECT_EQ(next->body, "[]\n") << c.headers;
  }

  // A changed file gets a new tag, so the old one no longer matches.
  write_file(static_dir / "sub" / "notes.txt", "changed!!!!");
  // The new text has 11 bytes instead of 10, and its time is moved an hour ahead. A write within
  // the same clock step could otherwise keep the old time, and a tag built from the time would not
  // change.
  fs::last_write_time(static_dir / "sub" / "notes.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
  RawResponse changed =
      send_one(app, raw_request("GET", "/static/sub/notes.txt", host, "If-None-Match: " + etag + "\r\n"));
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "changed!!!!");
}

TEST_F(Frame, StaticFilesStayInsideTheStaticFolder) {
  fs::path dir = app.program_dir();
  // Every response body below is searched for the word "secret". As it is also part of several
  // targets, a 404 page that repeated the requested path would fail too.
  write_file(dir / "secret.txt", "secret");
  fs::create_directories(dir / "static" / "empty");
  fs::create_symlink(dir / "secret.txt", dir / "static" / "out.txt");
  fs::create_symlink(dir / "templates", dir / "static" / "outdir");
  // This link stays inside the static folder and must work, while the two above lead out of it and
  // must not. So the place a link resolves to decides, not the fact that it is a link.
  fs::create_symlink(dir / "static" / "style.css", dir / "static" / "alias.css");
  // The ways out are tried plain, percent-encoded in both letter cases, with an encoded slash, as
  // an absolute path and through links. A folder and a name with an encoded NUL are refused as
  // well, while a harmless "./" still reaches the file.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/static/../secret.txt", 404},
      {"/static/../templates/index.html", 404},
      {"/static/sub/../../secret.txt", 404},
      {"/static/%2e%2e/secret.txt", 404},
      {"/static/%2E%2E/secret.txt", 404},
      {"/static/%2e%2e%2fsecret.txt", 404},
      {"/static/..%2fsecret.txt", 404},
      {"/static/%2fetc%2fpasswd", 404},
      {"/static//etc/passwd", 404},
      {"/static/" + (dir / "secret.txt").string(), 404},
      {"/static/out.txt", 404},
      {"/static/outdir/index.html", 404},
      {"/static/empty", 404},
      {"/static/empty/", 404},
      {"/static/.", 404},
      {"/static/missing.css", 404},
      {"/static/style.css%00.png", 404},
      {"/static/alias.css", 200},
      {"/static/./style.css", 200},
  };
  for (const auto& c : cases) {
    RawResponse res = send_one(app, raw_request("GET", c.target, host));
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << c.target;
    // This is how the app's own page begins, so the check catches templates/index.html being
    // served by way of the static route. The 404 page has to open differently.
    EXPECT_EQ(res.body.find("<!doctype html>\n<html lang=\"en\""), std::string::npos) << c.target;
    if (c.status == 404) {
      EXPECT_TRUE(is_html_page(res)) << c.target;
    }
    expect_security_headers(res, c.target);
  }
}

TEST_F(Frame, JsonBodiesAreReadLeniently) {
  // A body counts as JSON when its type is application/json or ends in "+json", with letter case
  // and parameters ignored. Any other type, an empty or broken body and a value that is not an
  // object end in 400. The deeply nested bodies must be refused without exhausting the stack, even
  // where a valid name comes first.
  struct Case {
    std::string content_type, body;
    int status;
  } cases[] = {
      {"text/plain", R"({"name":"Plain"})", 400},
      {"", R"({"name":"Untyped"})", 400},
      {"application/jsonx", R"({"name":"Near"})", 400},
      {"application/json", "null", 400},
      {"application/json", "[]", 400},
      {"application/json", "{}", 400},
      {"application/json", "\"\"", 400},
      {"application/json", "0", 400},
      {"application/json", "false", 400},
      {"application/json", "{\"name\":", 400},
      {"application/json", "", 400},
      {"application/json", std::string(200000, '[') + std::string(200000, ']'), 400},
      {"application/json", "{\"name\":\"Deep\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       400},
      {"application/json", "[1]", 400},
      {"application/json", "true", 400},
      {"application/json", R"({"name":"Json"})", 201},
      {"application/json; charset=utf-8", R"({"name":"Charset"})", 201},
      {"Application/JSON", R"({"name":"Upper"})", 201},
      {"application/vnd.x+json", R"({"name":"Suffix"})", 201},
      {"application/merge-patch+json ; q=1", R"({"name":"Params"})", 201},
  };
  int created = 0;
  for (const auto& c : cases) {
    std::string what = c.content_type + " " + c.body.substr(0, 40);
    // An empty type leaves the header line out altogether, which is a different case from sending
    // an unknown type.
    std::string headers = origin_header + (c.content_type.empty() ? "" : "Content-Type: " + c.content_type + "\r\n");
    RawResponse res = send_one(app, raw_request("POST", "/api/accounts", host, headers, c.body));
    EXPECT_EQ(res.status, c.status) << what;
    // Even a body that cannot be parsed is answered by the route in JSON, not by the framework's
    // HTML error page.
    EXPECT_EQ(res.header("content-type"), "application/json") << what;
    if (c.status == 201) ++created;
  }
  // Five rows expect 201, so the database ends with 6 accounts: those five and the one a new app
  // has. A refused row that was stored anyway would raise the number.
  EXPECT_EQ(count_accounts(app), std::to_string(1 + created));
}

// Numbers beyond the range of a double read as infinity, which the account
// checks refuse by range; the rest of the body still counts. A repeated key
// keeps its last value, and bytes after a NUL make the body invalid.
TEST_F(Frame, JsonBodiesKeepTheirOtherKeysAroundHugeNumbers) {
  // The error text shows how far the body was understood. For 1e400 the answer is about the
  // balance, not about a missing name, so the name was still read. The integer of 30 digits fits
  // no 64-bit type, yet it must also end in the range error. With "name" given twice the blank
  // last value wins and counts as missing.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"name":"Huge","starting_balance":1e400})", 400, R"({"error":"Starting balance out of range"})"},
      {R"({"name":"Low","daily_loss_limit":-1e400})", 400, R"({"error":"Daily loss limit out of range"})"},
      {R"({"name":"First","name":"   "})", 400, R"({"error":"Account name is required"})"},
      {std::string("{\"name\":\"Nul\"}\0x", 15), 400, R"({"error":"Account name is required"})"},
      {R"({"name":"Big","starting_balance":123456789012345678901234567890})", 400,
       R"({"error":"Starting balance out of range"})"},
  };
  for (const auto& c : cases) {
    std::string headers = origin_header + "Content-Type: application/json\r\n";
    RawResponse res = send_one(app, raw_request("POST", "/api/accounts", host, headers, c.body));
    EXPECT_EQ(res.status, c.status) << c.body;
    // The exact text is compared, since a 400 alone would not tell the range error from the
    // missing name.
    EXPECT_EQ(res.body, c.answer + "\n") << c.body;
  }
  EXPECT_EQ(count_accounts(app), "1");
}

TEST_F(Frame, FormFieldsTakeTheirFirstValue) {
  // Each encoding is tried in both orders. An invalid value in front gives 400 even with another
  // one after it, and a valid value in front gives 201 even with "bogus" or "sideways" after it,
  // so the second value is not looked at.
  struct Case {
    std::string content_type, body;
    int status;
  } cases[] = {
      {"application/x-www-form-urlencoded", "date=2026-01-02&model_type=bogus&model_type=continuation", 400},
      {"application/x-www-form-urlencoded", "date=2026-01-02&model_type=reversal&model_type=bogus", 201},
      {"multipart/form-data; boundary=XX",
       "--XX\r\nContent-Disposition: form-data; name=\"date\"\r\n\r\n2026-01-02\r\n"
       "--XX\r\nContent-Disposition: form-data; name=\"direction\"\r\n\r\nsideways\r\n"
       "--XX\r\nContent-Disposition: form-data; name=\"direction\"\r\n\r\nlong\r\n--XX--\r\n",
       400},
      {"multipart/form-data; boundary=XX",
       "--XX\r\nContent-Disposition: form-data; name=\"date\"\r\n\r\n2026-01-02\r\n"
       "--XX\r\nContent-Disposition: form-data; name=\"direction\"\r\n\r\nshort\r\n"
       "--XX\r\nContent-Disposition: form-data; name=\"direction\"\r\n\r\nsideways\r\n--XX--\r\n",
       201},
  };
  for (const auto& c : cases) {
    RawResponse res = send_one(app, raw_request("POST", "/api/trades", host,
                                                origin_header + "Content-Type: " + c.content_type + "\r\n", c.body));
    EXPECT_EQ(res.status, c.status) << c.body << "\n" << res.body;
  }
}

// A body the route never reads is never refused for its size; one that it
// reads is refused with 413 before it runs. Either way the connection either
// stays in step for the next request or is closed by the server, never left
// reading body bytes as a new request.
TEST_F(Frame, BodyLimitAndTheConnectionAfterwards) {
  // That is 62914560 bytes, over the limit for the routes that read their body. The other routes
  // must answer with their usual status in spite of it.
  const std::string big(60 * 1024 * 1024, 'x');
  const std::string json_type = "Content-Type: application/json\r\n";
  const std::string trade = "/api/trades/" + std::string("0b6f4a4e-7d1c-4f3e-9a43-1f2b3c4d5e6f");
  // The first three rows read a body and expect 413. The rest expect the 404, 400 or 405 they
  // would give without a body, which shows that the limit is not applied to every request up
  // front.
  struct Case {
    std::string what, method, path, headers;
    int status;
  } cases[] = {
      {"JSON route", "POST", "/api/accounts", json_type, 413},
      {"form route", "POST", "/api/trades", "Content-Type: application/x-www-form-urlencoded\r\n", 413},
      {"multipart form route", "POST", "/api/trades", "Content-Type: multipart/form-data; boundary=XX\r\n", 413},
      {"route without body", "DELETE", trade, json_type, 404},
      {"activation without body", "POST", "/api/accounts/x/activate", json_type, 400},
      {"no route", "POST", "/nope", json_type, 404},
      {"wrong method", "PUT", "/api/trades", json_type, 405},
  };
  for (const auto& c : cases) {
    RawConnection conn(app.port());
    std::string head = raw_request(c.method, c.path, host, origin_header + c.headers, "", false);
    // The head ends with the empty line that closes it, so inserting two bytes before the end puts
    // Content-Length last among the headers: "...\r\n" + "Content-Length: 62914560\r\n" + "\r\n".
    head.insert(head.size() - 2, "Content-Length: " + std::to_string(big.size()) + "\r\n");
    ASSERT_TRUE(conn.send(head)) << c.what;
    // The send may fail halfway when the server answers early and closes. That is allowed, so the
    // result is kept for the check at the end of the loop instead of being asserted.
    bool body_sent = conn.send(big);
    auto res = conn.read_response(false, 30000);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    expect_security_headers(*res, c.what);
    if (c.status == 413) {
      EXPECT_TRUE(is_html_page(*res)) << c.what;
    }
    // Only after the whole body went out can the connection be used again. After a partial send, a
    // further request would be taken for body bytes.
    if (body_sent) expect_next_in_step(conn, host, c.what);
  }
  EXPECT_EQ(count_accounts(app), "1");
}

// A declared length the client never sends: the answer comes once the
// client stops sending, and the server goes on serving.
TEST_F(Frame, AbsurdContentLengthsAreAnsweredWithoutAHang) {
  // The values cover one that is far larger than what is sent, one beyond 64 bits, the largest
  // unsigned 64-bit number, a negative one, and two notations that are not plain decimal digits.
  // The body really sent is just the two bytes "{}".
  for (const std::string length :
       {"52428801", "99999999999999999999999", "18446744073709551615", "-1", "1e9", "0x10"}) {
    RawConnection conn(app.port());
    ASSERT_TRUE(conn.send("POST /api/accounts HTTP/1.1\r\nHost: " + host + "\r\n" + origin_header +
                          "Content-Type: application/json\r\nContent-Length: " + length + "\r\n\r\n{}"));
    // Closing the sending side tells the server that no more bytes will come. Without it, a server
    // waiting for the declared length would be right to keep waiting.
    conn.finish_sending();
    auto res = conn.read_response(false, 15000);
    // Either a 4xx answer or a closed connection is fine. A 5xx, or silence on a connection that
    // is still open, is a failure.
    if (res) {
      EXPECT_GE(res->status, 400) << length;
      EXPECT_LT(res->status, 500) << length;
    } else {
      EXPECT_TRUE(conn.closed_by_server()) << length;
    }
  }
  // Asked on a new connection, because the one above can no longer send.
  EXPECT_EQ(send_one(app, raw_request("GET", "/api/tags", host)).status, 200);
  EXPECT_EQ(count_accounts(app), "1");
}

// Requests answered before their bodies are read must not leave those
// bytes on the connection, whatever the method.
TEST_F(Frame, KeepAliveStaysInStepAfterBodiesNobodyRead) {
  // Built so that leftover bytes look like a request: if the server dropped only the first 2999
  // bytes, the rest would read "GET /nope HTTP/1.1" and its 404 would arrive in place of the next
  // answer.
  const std::string body = std::string(3000, 'G') + "ET /nope HTTP/1.1\r\n\r\n";
  // The field's value is itself a complete request, so a reader that lost its place inside the
  // form would answer it.
  const std::string multipart =
      "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nGET /x HTTP/1.1\r\n\r\n\r\n--XX--\r\n";
  // The rows cover a body refused by the guard, by the router and by the handler, and a body on
  // methods that normally have none. The chunked row states no Content-Length, so the server has
  // to find the end from the chunks. The last row, whose body is read and used, is the ordinary
  // case to compare with.
  struct Case {
    std::string what, request;
    int status;
  } cases[] = {
      {"no route", raw_request("POST", "/nope", host, origin_header, body), 404},
      {"wrong method", raw_request("PUT", "/api/tags", host, origin_header, body), 405},
      {"foreign origin", raw_request("POST", "/api/accounts", host, "Origin: http://evil.com\r\n", body), 403},
      {"foreign host", raw_request("POST", "/api/accounts", "evil.com", "", body), 400},
      {"route without body", raw_request("DELETE", "/api/accounts/x", host, origin_header, body), 400},
      {"multipart on no route",
       raw_request("POST", "/nope", host, origin_header + "Content-Type: multipart/form-data; boundary=XX\r\n",
                   multipart),
       404},
      {"multipart on a JSON route",
       raw_request("POST", "/api/accounts", host, origin_header + "Content-Type: multipart/form-data; boundary=XX\r\n",
                   multipart),
       400},
      {"GET with a body",
       raw_request("GET", "/api/tags", host, "Content-Length: " + std::to_string(body.size()) + "\r\n", body, false),
       200},
      {"GET with a body on no route",
       raw_request("GET", "/nope", host, "Content-Length: " + std::to_string(body.size()) + "\r\n", body, false), 404},
      {"OPTIONS with a body",
       raw_request("OPTIONS", "/api/trades", host, "Content-Length: " + std::to_string(body.size()) + "\r\n", body,
                   false),
       200},
      {"chunked on no route",
       raw_request("POST", "/nope", host, origin_header + "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n",
                   false),
       404},
      {"JSON route",
       raw_request("POST", "/api/accounts", host, origin_header + "Content-Type: application/json\r\n",
                   R"({"name":"Kept"})"),
       201},
  };
  for (const auto& c : cases) {
    RawConnection conn(app.port());
    ASSERT_TRUE(conn.send(c.request)) << c.what;
    auto res = conn.read_response();
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    // The status above only proves the first answer. This second exchange on the same connection
    // is the real test, as unread bytes would show up here.
    expect_next_in_step(conn, host, c.what);
  }
}

}  // namespace
}  // namespace kovra::test
