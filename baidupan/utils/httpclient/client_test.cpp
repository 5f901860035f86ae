/*
 * Exercises SendRequest over real loopback connections, from the bytes of a request to redirects,
 * failures, the deadline and the body cap. RawServer answers with fixed bytes and keeps the raw
 * request, for tests that check exact header lines, an odd method or a truncated reply; FakeServer
 * gives routed handlers and a record of parsed requests. A test sets up its server, calls
 * SendRequest, and only then reads what the server recorded. ClosedPort and SilentListener play
 * peers that refuse a connection or never answer.
 */
#include "baidupan/utils/httpclient/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/fake_server.h"
#include "tests/support/ok.h"
#include "tests/support/ports.h"

namespace baidupan::httpclient {
namespace {
using testsupport::FakeServer;

// Accepts connections on loopback, keeps each request exactly as it came and answers with a
// fixed raw reply: what a normal server would hide or refuse (a lower-case method, duplicate
// headers, a body cut short) shows here.
class RawServer {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns; the kernel queues the connection until accept4 takes it. Starting the
  // thread in the body matters too: mu_ and last_ are declared after thread_ and must exist before
  // Serve uses them.
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address asks for port 0, so the kernel picks a free port; getsockname writes the
    // chosen one back into addr for url() to use.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "raw server cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // On Linux the shutdown wakes a thread blocked in accept4. The descriptor is closed only after
  // the join, so its number cannot be reused while Serve may still accept on it.
  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& target = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  // Returns a copy made under the lock, because Serve assigns last_ on its own thread.
  std::string last() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
  }

 private:
  // Takes one connection at a time and closes it after a single reply, so every request needs a
  // new connection.
  void Serve() {
    while (!stop_) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      std::string req = ReadRequest(conn);
      {
        // The request is stored before the reply is written, so a test that already holds its
        // reply is sure to find that request in last().
        std::lock_guard<std::mutex> lock(mu_);
        last_ = req;
      }
      (void)!::write(conn, reply_.data(), reply_.size());
      ::close(conn);
    }
  }

  // Reads until the head and the body it announces are complete, or the peer closes or fails. One
  // read may end anywhere, so want stays npos until the blank line has arrived and then becomes
  // the full size: with head_end at 100 and Content-Length 3 it is 100 + 4 + 3 = 107.
  static std::string ReadRequest(int conn) {
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || req.size() < want) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      const size_t head_end = req.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        size_t body = 0;
        std::string lower = req.substr(0, head_end);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const size_t cl = lower.find("\r\ncontent-length: ");
        // 18 is the length of the text searched for, its leading line break included, and stoul
        // stops at the first character that is no digit. Without the header the body counts as
        // empty, so a plain GET is complete at its blank line instead of leaving the loop waiting.
        if (cl != std::string::npos) body = std::stoul(lower.substr(cl + 18));
        want = head_end + 4 + body;
      }
    }
    return req;
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string last_;
};

// The zero length lets the client finish without waiting for a body, and "Connection: close"
// agrees with Serve, which closes after each reply.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Header lines of a raw request whose name is `name` (any case).
std::vector<std::string> HeaderLines(const std::string& req, std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  std::vector<std::string> found;
  const size_t head_end = req.find("\r\n\r\n");
  // Here at marks the line break in front of the next header line, starting at the end of the
  // request line, which is therefore not searched. The line break after the last header is
  // head_end itself, so the loop stops there and does not look into the body.
  size_t at = req.find("\r\n");
  while (at != std::string::npos && at < head_end) {
    const size_t next = req.find("\r\n", at + 2);
    std::string line = req.substr(at + 2, next - at - 2);
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The colon belongs to the match, so "accept" does not also find "Accept-Encoding". The line
    // is kept in its original case, which lets tests check the spelling sent, and repeated headers
    // give one entry each.
    if (lower.rfind(name + ":", 0) == 0) found.push_back(line);
    at = next;
  }
  return found;
}

std::string BodyOf(const std::string& req) { return req.substr(req.find("\r\n\r\n") + 4); }

// The method is compared exactly: "post" goes out as written but loses its body, while "POST" and
// "PUT" send theirs and only "POST" gains a default content type. An empty method goes out as GET.
// The query has to arrive with "+" and "%26" untouched.
TEST(SendRequestTest, RequestShapeFollowsMethodAndHeaders) {
  RawServer server(kOk);
  struct Case {
    std::string method;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string want_line;  // start of the request line
    std::string want_body;
    std::vector<std::string> want_type;  // Content-Type lines
  };
  const Case cases[] = {
      {"post", "a=1", {}, "post /p?q=a+b%26c HTTP/1.1", "", {}},
      {"POST",
       "a=1",
       {},
       "POST /p?q=a+b%26c HTTP/1.1",
       "a=1",
       {"Content-Type: application/x-www-form-urlencoded"}},
      {"POST", "x", {{"content-type", "text/plain"}}, "POST", "x", {"Content-Type: text/plain"}},
      {"PUT", "data", {}, "PUT", "data", {}},
      {"GET", "ignored", {}, "GET /p?q=a+b%26c HTTP/1.1", "", {}},
      {"", "", {}, "GET /p?q=a+b%26c HTTP/1.1", "", {}},
  };
  for (const auto& c : cases) {
    const SendResult r = SendRequest(c.method, server.url("/p?q=a+b%26c"), c.body, c.headers);
    ASSERT_OK(r.err) << c.method;
    const std::string req = server.last();
    // Searching backwards from position 0 is a prefix test, so a short row such as "PUT" checks
    // just the start of the request line.
    EXPECT_EQ(req.rfind(c.want_line, 0), 0u) << req;
    EXPECT_EQ(BodyOf(req), c.want_body) << req;
    // Comparing the whole list also catches a content type sent twice, or sent where none is
    // expected.
    EXPECT_EQ(HeaderLines(req, "content-type"), c.want_type) << req;
  }
}

TEST(SendRequestTest, HostKeyNamesTheHostAndOtherKeysAreCanonical) {
  RawServer server(kOk);
  const SendResult r =
      SendRequest("GET", server.url(), "",
                  {{"host", "pan.example"}, {"x-request-id", "7"}, {"ACCEPT", "application/json"}});
  ASSERT_OK(r.err);
  const std::string req = server.last();  // reached the URL's host all the same
  // A list of exactly one line shows that the given value replaced the host taken from the URL
  // instead of being added beside it.
  EXPECT_EQ(HeaderLines(req, "host"), std::vector<std::string>{"Host: pan.example"});
  EXPECT_EQ(HeaderLines(req, "x-request-id"), std::vector<std::string>{"X-Request-Id: 7"});
  EXPECT_EQ(HeaderLines(req, "accept"), std::vector<std::string>{"Accept: application/json"});
}

// Two spellings of one header must end up under a single canonical key, in the order sent. The 500
// leaves err empty, so judging the status remains with the caller.
TEST(SendRequestTest, ErrorStatusIsNotAFailureAndHeadersAreCanonical) {
  FakeServer server;
  server.Get("/boom", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_header("set-cookie", "a=1");
    res.set_header("Set-Cookie", "b=2");
    res.set_content("boom", "text/plain");
  });
  const SendResult r = SendRequest("GET", server.base() + "/boom", "", {});
  ASSERT_OK(r.err);
  EXPECT_EQ(r.response.StatusCode, 500);
  EXPECT_EQ(r.response.Body, "boom");
  EXPECT_EQ(r.response.Header.at("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(r.response.Header.at("Content-Type"), std::vector<std::string>{"text/plain"});
}

TEST(SendRequestTest, FollowsRedirectsAndStopsAtALoop) {
  FakeServer server;
  server.Get("/a",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b", 302); });
  server.Get("/b", FakeServer::Reply(200, "done", "text/plain"));
  // The handler sends a body and puts a token in the Location so that the checks below can show
  // both are left out: the body from the response, the token from the error text.
  server.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/loop?access_token=secret", 302);
    res.set_content("moved", "text/plain");
  });

  const SendResult ok = SendRequest("GET", server.base() + "/a", "", {});
  ASSERT_OK(ok.err);
  EXPECT_EQ(ok.response.StatusCode, 200);
  EXPECT_EQ(ok.response.Body, "done");

  const SendResult loop = SendRequest("GET", server.base() + "/loop?access_token=secret", "", {});
  ASSERT_FALSE(loop.err.ok());
  EXPECT_EQ(loop.err.text(), "GET " + server.base() + "/loop: stopped after 10 redirects");
  EXPECT_EQ(server.Count("/loop"), 11u);  // the first request and ten redirects
  EXPECT_EQ(loop.response.StatusCode, 302);
  EXPECT_EQ(loop.response.Header.count("Location"), 1u);
  EXPECT_EQ(loop.response.Body, "");
}

TEST(SendRequestTest, RedirectsKeepTheEncodedTargetAndChangeMethodAsUsual) {
  FakeServer server;
  // Redirects a request without "v" to `location`; answers one with "v".
  const auto to = [](std::string location, int status) {
    return [=](const httplib::Request& req, httplib::Response& res) {
      // Answering once "v" is present ends the redirect of /dir/query to itself after one step.
      if (req.has_param("v")) return res.set_content("done", "text/plain");
      res.status = status;
      res.set_header("Location", location);
    };
  };
  // The target accepts GET and POST alike, so the recorded method, not a missing route, shows how
  // the redirect was followed.
  server.Get("/dir/t", FakeServer::Reply(200, "t"));
  server.Post("/dir/t", FakeServer::Reply(200, "t"));
  server.Get("/dir/abs", to("/dir/t?v=a+b%20c%E7%99%BE", 302));
  server.Get("/dir/rel", to("t?v=rel", 301));
  server.Get("/dir/query", to("?v=q", 303));
  server.Get("/dir/full", to(server.base() + "/dir/t?v=full", 302));
  server.Post("/dir/post302", to("/dir/t", 302));
  server.Post("/dir/post307", to("/dir/t", 307));

  // Each row holds the starting path, the path requested last and the decoded "v". "t?v=rel"
  // resolves against /dir/ to /dir/t, while "?v=q" keeps the path /dir/query. In the first row "+"
  // and "%20" both decode to a blank and the three bytes E7 99 BE to one character.
  const std::tuple<std::string, std::string, std::string> gets[] = {
      {"/dir/abs", "/dir/t", "a b c百"},
      {"/dir/rel", "/dir/t", "rel"},
      {"/dir/query", "/dir/query", "q"},
      {"/dir/full", "/dir/t", "full"},
  };
  for (const auto& [from, path, v] : gets) {
    const SendResult r = SendRequest("GET", server.base() + from, "", {});
    ASSERT_OK(r.err) << from;
    EXPECT_EQ(r.response.StatusCode, 200);
    const auto last = server.seen().back();
    EXPECT_EQ(last.path, path) << from;
    ASSERT_EQ(last.params.count("v"), 1u) << from;
    EXPECT_EQ(last.params.find("v")->second, v) << from;
  }

  // After a 302 the POST is repeated as GET, so neither the form nor the content type describing
  // it may go along.
  const SendResult as_get = SendRequest("POST", server.base() + "/dir/post302", "a=1", {});
  ASSERT_OK(as_get.err);
  auto last = server.seen().back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.body, "");
  EXPECT_EQ(last.headers.count("Content-Type"), 0u);

  // A 307 repeats the request unchanged: method, form and content type all have to reach the
  // target.
  const SendResult again = SendRequest("POST", server.base() + "/dir/post307", "a=1", {});
  ASSERT_OK(again.err);
  last = server.seen().back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.body, "a=1");
  EXPECT_EQ(last.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
}

// A Location is requested exactly as sent, escapes of reserved characters included, and every
// reply header value comes back as it was sent.
TEST(SendRequestTest, RedirectTargetsAndHeaderValuesStayAsSent) {
  FakeServer server;
  server.Get("/r", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/t?v=a%26b%3Dc%2Bd");
  });
  server.Get("/t", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Escaped", "a%26b%20c");
    res.set_content("t", "text/plain");
  });
  const SendResult r = SendRequest("GET", server.base() + "/r", "", {});
  ASSERT_OK(r.err);
  // Decoding the Location before requesting it would change its meaning: "v=a&b=c+d" reads as two
  // parameters, v "a" and b "c d", instead of the one value "a&b=c+d" checked below.
  EXPECT_EQ(server.seen().back().target, "/t?v=a%26b%3Dc%2Bd");
  ASSERT_EQ(server.seen().back().params.count("v"), 1u);
  EXPECT_EQ(server.seen().back().params.find("v")->second, "a&b=c+d");
  EXPECT_EQ(r.response.Header.at("X-Escaped"), std::vector<std::string>{"a%26b%20c"});
}

TEST(SendRequestTest, FailuresNeverShowTheQueryText) {
  testsupport::ClosedPort closed_port;
  const std::string closed = closed_port.base();
  FakeServer server;
  server.Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://host/x?client_secret=s3cret", 302);
  });
  // The rows fail at different stages: connecting, following a redirect, or parsing the scheme,
  // host, port, path or method. All of them must end with status 0, the /away row included
  // although its server did reply.
  const std::pair<std::string, std::string> cases[] = {
      {"GET", closed + "/oauth/2.0/token?client_secret=s3cret&code=c"},
      {"GET", server.base() + "/away"},  // the secret is in the redirect
      {"GET", "ftp://host/x?client_secret=s3cret"},
      {"GET", "no-scheme?client_secret=s3cret"},
      {"GET", "http://?client_secret=s3cret"},
      {"GET", "http://host:99999/x?client_secret=s3cret"},
      {"GET", "http://host/a b?client_secret=s3cret"},
      {"GE T", "http://host/x?client_secret=s3cret"},
  };
  for (const auto& [method, url] : cases) {
    const SendResult r = SendRequest(method, url, "", {});
    ASSERT_FALSE(r.err.ok()) << url;
    EXPECT_EQ(r.response.StatusCode, 0) << url;
    EXPECT_EQ(r.err.text().find("s3cret"), std::string::npos) << r.err.text();
    // The address up to "?" must still be named, so that hiding the query does not leave the error
    // without its request. For /away that is the URL first asked for, not the redirect's target.
    EXPECT_NE(r.err.text().find(url.substr(0, url.find('?'))), std::string::npos) << r.err.text();
  }
  // A transport failure says what went wrong.
  EXPECT_EQ(SendRequest("GET", closed + "/x", "", {}).err.text(),
            "GET " + closed + "/x: connection refused");
  const SendResult bad_header =
      SendRequest("GET", closed + "/?client_secret=s3cret", "", {{"x-a", "1\r\nInjected: 1"}});
  EXPECT_FALSE(bad_header.err.ok());
}

// A method or a header name that is no token, or a control character in a header value, would
// end a word or a line of the request: it is refused before anything is sent (a send would fail
// with "connection refused" here).
TEST(SendRequestTest, MethodsAndHeadersThatWouldBreakTheHeadAreRefused) {
  testsupport::ClosedPort closed_port;
  const std::string url = closed_port.base() + "/x";
  // Rows with a NUL give std::string an explicit length, since construction from a plain literal
  // would stop at the NUL and test a shorter, valid text.
  struct Case {
    const char* what;
    std::string method;
    std::map<std::string, std::string> headers;
    std::string error;
  } cases[] = {
      {"a blank in the method", "GET /y", {}, "invalid method"},
      {"NUL in the method", std::string("GE\0T", 4), {}, "invalid method"},
      {"an empty header name", "GET", {{"", "1"}}, "invalid header"},
      {"NUL in a header name", "GET", {{std::string("X-A\0", 4), "1"}}, "invalid header"},
      {"a line break in a value", "GET", {{"X-A", "1\r\nInjected: 1"}}, "invalid header"},
      {"another control in a value", "GET", {{"X-A", "1\x01"}}, "invalid header"},
      {"NUL in a value", "GET", {{"X-A", std::string("1\0", 2)}}, "invalid header"},
      {"DEL in a value", "GET", {{"X-A", "1\x7f"}}, "invalid header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SendResult r = SendRequest(c.method, url, "", c.headers);
    // Looking for the specific reason matters, because the closed port would make any request
    // fail.
    EXPECT_NE(r.err.text().find(c.error), std::string::npos) << r.err.text();
  }
}

TEST(SendRequestTest, ABodyCutShortKeepsWhatArrived) {
  // The reply announces 10 bytes but carries 3 before Serve closes the connection, so the client
  // meets the end of the stream 7 bytes early.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Part: 1\r\n\r\nabc");
  const SendResult r = SendRequest("GET", server.url(), "", {});
  EXPECT_FALSE(r.err.ok());
  EXPECT_EQ(r.response.StatusCode, 200);
  EXPECT_EQ(r.response.Body, "abc");
  EXPECT_EQ(r.response.Header.count("X-Part"), 1u);
}

// A peer that takes the connection and never answers: only the request's own deadline ends the
// wait, long before the limit of each single wait.
TEST(SendRequestTest, ARequestEndsAtItsDeadline) {
  testsupport::SilentListener peer;
  ASSERT_NE(peer.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/slow?x=1";

  // With io at 30 s and total at 300 ms, finishing in under 5 s can only be due to total; the gap
  // between 300 ms and 5 s leaves room for a slow machine.
  Limits limits;
  limits.io = std::chrono::seconds(30);
  limits.total = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const SendResult r = SendRequest("GET", url, "", {}, limits);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(r.response.StatusCode, 0);
  EXPECT_EQ(r.err.text(), "GET " + url.substr(0, url.find('?')) + ": no reply within 300 ms");
}

TEST(SendRequestTest, ABodyPastTheCapIsAnError) {
  FakeServer server;
  // The two sizes sit on either side of the limit: 16 << 20 is 16777216 bytes, which must pass,
  // and one byte more must fail.
  server.Get("/big", FakeServer::Reply(200, std::string(kMaxBodyBytes + 1, 'x'), "text/plain"));
  server.Get("/fits", FakeServer::Reply(200, std::string(kMaxBodyBytes, 'x'), "text/plain"));
  const SendResult big = SendRequest("GET", server.base() + "/big", "", {});
  EXPECT_EQ(big.err.text(), "GET " + server.base() + "/big: reply body larger than 16777216 bytes");
  EXPECT_EQ(big.response.StatusCode, 200);
  // The status and the part already read come back with the error, but that part may not exceed
  // the cap either.
  EXPECT_LE(big.response.Body.size(), kMaxBodyBytes);
  const SendResult fits = SendRequest("GET", server.base() + "/fits", "", {});
  ASSERT_OK(fits.err);
  EXPECT_EQ(fits.response.Body.size(), kMaxBodyBytes);
}

}  // namespace
}  // namespace baidupan::httpclient
