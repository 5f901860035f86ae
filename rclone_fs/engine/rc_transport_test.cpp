// The engine's HTTP client against small scripted servers on loopback.
#include "rclone_fs/engine/rc_transport.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ok.h"
#include "tests/support/waits.h"

namespace rclone_fs::engine {
namespace {

using platform::Error;
using platform::context::Context;
using namespace std::chrono_literals;

// Accepts connections on 127.0.0.1 (ephemeral port) and runs `serve(fd, n)` on a thread of its own
// for the n-th connection (from 0). A handler ends a connection with shutdown(); the server closes
// every descriptor, and shuts down the ones still open, when it is destroyed.
class LoopbackServer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect before
  // the acceptor thread first runs; the kernel queues it. A failed setup is recorded as a test
  // failure and leaves no acceptor thread, which is why the destructor checks joinable().
  explicit LoopbackServer(std::function<void(int fd, int n)> serve) : serve_(std::move(serve)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still zero here, so bind lets the kernel choose a free port; getsockname then
    // overwrites addr with the real one.
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen: " << strerror(errno);
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (int n = 0;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) return;  // shut down
        // Held for the rest of this pass, so the descriptor and its handler are recorded together.
        // A handler that has run implies that accepted() already counts its connection.
        std::lock_guard lock(mu_);
        fds_.push_back(fd);
        // fd and n are copied because both change with the next connection. serve_ itself is
        // shared by the handler threads and may run in several at once, so whatever a test's
        // handler captures needs its own synchronization.
        handlers_.emplace_back([this, fd, n] { serve_(fd, n); });
        ++n;
      }
    });
  }

  // The order matters. Shutting down the listening socket wakes accept4, and after the join
  // nothing adds to fds_ or handlers_. Shutting down the connections then wakes handlers blocked
  // in recv or send, so that they can be joined. Descriptors are closed last: closing one earlier
  // would let its number be reused while a thread still works with it.
  ~LoopbackServer() {
    shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    close(listen_fd_);
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    // Runs without mu_, since a handler may be inside code that takes locks of its own, and the
    // list can no longer change once the acceptor has ended.
    for (auto& t : handlers_) t.join();
    for (int fd : fds_) close(fd);
  }

  int port() const { return port_; }
  // Shuts down every connection accepted so far, as a peer that gives up.
  void ShutdownConnections() {
    std::lock_guard lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  // Counts connections since the start, not open ones: descriptors stay in fds_ until destruction,
  // even after a handler has shut them down.
  int accepted() {
    std::lock_guard lock(mu_);
    return static_cast<int>(fds_.size());
  }

 private:
  std::function<void(int, int)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> handlers_;
};

// Reads one request (head and Content-Length body); the empty text when the peer closed first.
std::string ReadRequest(int fd) {
  // Bytes beyond the body would be returned too and be lost to the next call. That suits a client
  // that waits for the reply before it sends again on the same connection.
  std::string in;
  char buf[4096];
  auto more = [&] {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) in.append(buf, static_cast<size_t>(n));
    return n > 0;
  };
  // Searches the whole text again after each receive, so a blank line split between two receives
  // is still found.
  while (in.find("\r\n\r\n") == std::string::npos) {
    if (!more()) return "";
  }
  size_t head_end = in.find("\r\n\r\n") + 4;
  size_t length = 0;
  // A missing header gives npos, which is never below head_end, so the length stays 0; a match
  // inside the body is ignored likewise. The name with its colon and space is 16 characters, and
  // stoul stops at the line end: "Content-Length: 2\r\n" gives 2.
  if (size_t p = in.find("Content-Length: "); p < head_end) length = std::stoul(in.substr(p + 16));
  while (in.size() < head_end + length) {
    // A peer that closes in the middle of the body also yields the empty text, so callers see
    // either a whole request or nothing.
    if (!more()) return "";
  }
  return in;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // kill the test program. Here it becomes an ordinary failure, which several handlers rely on
    // to end.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the data; the loop goes on with the remainder.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes a byte at a time, so that the client meets every boundary.
void Trickle(int fd, std::string_view data) {
  for (char c : data) {
    if (!WriteAll(fd, std::string_view(&c, 1))) return;
  }
}

RcTransportOptions Options(int port) {
  RcTransportOptions o;
  o.port = port;
  // "ab:c" is four bytes, one more than a base64 group of three, so its encoding "YWI6Yw=="
  // exercises the padding as well.
  o.user = "ab";
  o.pass = "c";
  return o;
}

RcRequest Get(std::string target = "/x") {
  RcRequest r;
  r.target = std::move(target);
  return r;
}

RcRequest Post(std::string target, std::string body) {
  // Aggregate initialization in member order: method, target, extra headers, content type, body.
  // idle_timeout keeps its default of zero, so the transport's own limit applies.
  return {"POST", std::move(target), {}, "application/json", std::move(body)};
}

TEST(RcTransportTest, SendsTheRequestAndReusesTheConnection) {
  std::mutex mu;
  std::vector<std::string> seen;
  LoopbackServer server([&](int fd, int) {
    // Answers one request after another on the same connection until the client closes it, which
    // is what makes reuse possible.
    for (std::string req; !(req = ReadRequest(fd)).empty();) {
      {
        std::lock_guard lock(mu);
        // Stored before the reply is written, so a request is in the list by the time its Send
        // returns.
        seen.push_back(req);
      }
      // The odd spelling is deliberate input: a lower-case content-length must still frame the 7
      // bytes of {"a":1}, and the value of X-Any must lose its outer spaces but keep the inner
      // one.
      WriteAll(fd, "HTTP/1.1 200 OK\r\ncontent-length: 7\r\nX-Any: a b \r\n\r\n{\"a\":1}");
    }
  });
  RcTransport transport(Options(server.port()));
  RcRequest range = Get("/[r:]/a%20b");
  range.headers = {{"Range", "bytes=0-9"}};
  for (const RcRequest& req : {Post("/rc/noop", "{}"), range, Post("/core/version", "")}) {
    auto res = transport.Send(Context(), req);
    ASSERT_OK(res);
    EXPECT_EQ(res.value.status, 200);
    EXPECT_EQ(res.value.body, "{\"a\":1}");
    ASSERT_NE(res.value.Header("X-ANY"), nullptr);
    EXPECT_EQ(*res.value.Header("x-any"), "a b");
    EXPECT_EQ(res.value.Header("Missing"), nullptr);
  }
  EXPECT_EQ(transport.ConnectionsOpened(), 1u);
  EXPECT_EQ(transport.IdleConnections(), 1u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  ASSERT_EQ(seen.size(), 3u);
  // Comparing the whole text also fixes the order of the lines: Host, Authorization, then the
  // request's own headers. For the GET below it shows that no Content-Type or Content-Length is
  // sent.
  EXPECT_EQ(seen[0], "POST /rc/noop HTTP/1.1\r\n" + host +
                         "Authorization: Basic YWI6Yw==\r\n"
                         "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(seen[1], "GET /[r:]/a%20b HTTP/1.1\r\n" + host +
                         "Authorization: Basic YWI6Yw==\r\nRange: bytes=0-9\r\n\r\n");
  EXPECT_NE(seen[2].find("Content-Length: 0\r\n"), std::string::npos);  // an empty POST body
}

TEST(RcTransportTest, ReadsEveryKindOfBody) {
  // In the chunked case the sizes are hexadecimal: 5 for "hello" and A, ten, for " world, ok",
  // together 15 bytes. The extension ";x=1", the space after A and the trailer X-Sum must not show
  // up in the body.
  struct Case {
    std::string name, reply, body;
    // Whether the connection must be back in the pool afterwards. It also tells the server whether
    // to close after the reply.
    bool reusable;
  } cases[] = {
      {"content length", "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n\r\nhello", "hello", true},
      {"chunked, extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;x=1\r\nhello\r\nA \r\n world, ok"
       "\r\n0\r\nX-Sum: 1\r\n\r\n",
       "hello world, ok", true},
      {"chunk sizes with leading zeros",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000000005\r\nhello\r\n"
       "00\r\n\r\n",
       "hello", true},
      {"chunked with bare line ends",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", "abc", true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nto the end", "to the end", false},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
       "ok", false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false},
      {"HTTP/1.0 keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", "ok", true},
      {"interim reply first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", "x", true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](int fd, int) {
      if (ReadRequest(fd).empty()) return;
      Trickle(fd, c.reply);
      // The "until close" body has no other end than this. For the other cases marked false, the
      // reply's version or Connection header already rules out reuse.
      if (!c.reusable) shutdown(fd, SHUT_RDWR);
      ReadRequest(fd);  // stays open until the client closes
    });
    RcTransport transport(Options(server.port()));
    std::string streamed;
    auto res = transport.Send(Context(), Get(), [&](const RcReply& head, std::string_view piece) {
      // The receiver must never see an interim head: in the case with 100 Continue, the first head
      // passed here is the one with status 200.
      EXPECT_GE(head.status, 200);
      // Only the joined text is compared, because the number and size of the pieces depend on how
      // the bytes arrive.
      streamed.append(piece);
      return true;
    });
    ASSERT_OK(res);
    EXPECT_EQ(streamed, c.body);
    EXPECT_EQ(res.value.body, "");  // the receiver took it
    EXPECT_EQ(transport.IdleConnections(), c.reusable ? 1u : 0u);
  }
}

TEST(RcTransportTest, ReceiverStopsEarly) {
  // Declared before the server, whose destructor joins the handlers, so the flag outlives the
  // thread that sets it. The other tests order their shared state in the same way.
  std::atomic<bool> writer_ended = false;
  LoopbackServer server([&](int fd, int) {
    ReadRequest(fd);
    // Promises a gigabyte, far more than the socket buffers hold, so the writer blocks until the
    // client either drains the body or closes the connection.
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
    std::string block(64 * 1024, 'x');
    while (WriteAll(fd, block)) {
    }
    writer_ended = true;  // the client closed the connection
  });
  RcTransport transport(Options(server.port()));
  int pieces = 0;
  auto res = transport.Send(Context(), Get(), [&](const RcReply& head, std::string_view piece) {
    EXPECT_EQ(head.status, 200);
    EXPECT_FALSE(piece.empty());
    ++pieces;
    return false;
  });
  ASSERT_OK(res);
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(transport.IdleConnections(), 0u);
  // The handler learns of the close only through a failed send on its own thread, possibly after
  // Send has returned, so the test polls for up to 5 seconds (500 times 10 ms).
  for (int i = 0; i < 500 && !writer_ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(writer_ended);
}

// A context that ends while the reply is on its way ends the exchange at once with the context's
// error, and the exchange's connection is closed, not kept. The context ends once the server has
// begun the reply: a cancel waits for that; a deadline, fixed beforehand, may pass before the
// request even arrives, so it is tried again, longer each time, until the server answered first.
TEST(RcTransportTest, EndingContextAbortsTheExchange) {
  std::mutex mu;
  std::condition_variable changed;
  // The exchanges the server began to answer, and the connections the client closed.
  int replied = 0, closed = 0;
  LoopbackServer server([&](int fd, int) {
    if (ReadRequest(fd).empty()) return;
    // Three of the ten promised bytes arrive, which leaves the client waiting inside the body.
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal");  // and then nothing
    {
      std::lock_guard lock(mu);
      ++replied;
      changed.notify_all();
    }
    char c;
    // The client sends nothing more, so this returns only when the connection ends; an interrupted
    // call is repeated.
    while (recv(fd, &c, 1, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu);
    ++closed;
    changed.notify_all();
  });
  auto replies = [&] {
    std::lock_guard lock(mu);
    return replied;
  };
  RcTransport transport(Options(server.port()));
  auto expect_aborted = [&](const Context& ctx, const Error& want,
                            std::chrono::milliseconds limit) {
    Error err;
    // The 10 seconds beyond the limit are slack for a busy machine. Shutting down the connections
    // from the server's side gives a stuck Send a way to end, so that a failure need not hang the
    // whole test.
    EXPECT_TRUE(testsupport::FinishesWithin(
        limit + 10s, [&] { err = transport.Send(ctx, Get()).err; },
        [&] { server.ShutdownConnections(); }))
        << "the exchange outlived its context by 10 s";
    EXPECT_EQ(err, want) << err.text();
  };

  auto [cancelled, cancel] = Context::WithCancel(Context());
  // The init-capture gives the thread its own copy of cancel, a structured binding, which a lambda
  // cannot capture directly before C++20.
  std::thread canceller([&, cancel = cancel] {
    std::unique_lock lock(mu);
    // The result is ignored on purpose of progress: cancel() runs even if no reply was begun
    // within 20 seconds, and the check of replies() below then reports it.
    changed.wait_for(lock, 20s, [&] { return replied > 0; });
    cancel();
  });
  expect_aborted(cancelled, platform::context::Canceled(), 20s);
  canceller.join();
  EXPECT_EQ(replies(), 1);

  bool answered_in_time = false;
  // Tries 100 ms, 200 ms and so on up to 12800 ms, at most eight exchanges, and stops at the first
  // one the server began to answer.
  for (auto limit = 100ms; !answered_in_time && limit <= 12800ms; limit *= 2) {
    const int before = replies();
    auto [timed, cancel_timed] = Context::WithTimeout(Context(), limit);
    // Holds for a try the server did not answer in time as well: wherever the deadline strikes,
    // the error must be the same.
    expect_aborted(timed, platform::context::DeadlineExceeded(), limit);
    answered_in_time = replies() > before;
  }
  EXPECT_TRUE(answered_in_time) << "no request reached the server before its deadline";
  EXPECT_EQ(transport.IdleConnections(), 0u);
  {
    std::unique_lock lock(mu);
    // Handlers notice the close on their own threads, hence the wait. Connections that ended
    // before a whole request came are in neither count.
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return closed == replied; }))
        << closed << " of " << replied << " aborted exchanges had their connection closed";
  }

  // An ended context sends nothing.
  int before = server.accepted();
  // Uses the context cancelled at the start of the test, so the exchange has to fail before any
  // connection is made.
  EXPECT_EQ(transport.Send(cancelled, Get()).err, platform::context::Canceled());
  EXPECT_EQ(server.accepted(), before);
}

// A body kept in the reply (no receiver) stops at the cap, however it is framed.
TEST(RcTransportTest, KeptBodiesAreCapped) {
  struct Case {
    std::string name, reply;
    // The cap is 10 bytes. In the chunked case the chunks hold 6 and 5, so neither exceeds it
    // alone and only the running total of 11 does.
    bool fits;
  } cases[] = {
      {"length at the cap", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", true},
      {"length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789a", false},
      {"chunks over the cap",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n6\r\n012345\r\n5\r\n6789a\r\n0\r\n\r\n",
       false},
      {"until close over the cap", "HTTP/1.1 200 OK\r\n\r\n0123456789a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](int fd, int) {
      ReadRequest(fd);
      WriteAll(fd, c.reply);
      // Closes the sending direction only: the client gets the whole reply and then the end of the
      // stream, which the unframed body needs, while the server can still wait for the client to
      // close.
      shutdown(fd, SHUT_WR);
      ReadRequest(fd);
    });
    RcTransportOptions options = Options(server.port());
    options.max_body_bytes = 10;
    RcTransport transport(options);
    auto res = transport.Send(Context(), Get());
    if (c.fits) {
      ASSERT_TRUE(res.ok()) << res.err.text();
      EXPECT_EQ(res.value.body, "0123456789");
    } else {
      EXPECT_EQ(res.err.text(), "malformed reply: body larger than 10 bytes");
    }
  }
}

// A reply that came whole stands when the context ends right after it; its connection is not
// kept, and the next request works on a new one.
TEST(RcTransportTest, CompletedExchangeOutlivesItsContext) {
  LoopbackServer server([&](int fd, int) {
    ReadRequest(fd);
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    // A further request on this connection would be read but not answered, so the second Send
    // below succeeds only on a new connection.
    ReadRequest(fd);
  });
  RcTransport transport(Options(server.port()));
  auto [ctx, cancel] = Context::WithCancel(Context());
  auto res = transport.Send(ctx, Post("/job", "{}"), [&](const RcReply&, std::string_view) {
    cancel();  // the context ends as the last byte arrives
    return true;
  });
  ASSERT_TRUE(res.ok()) << res.err.text();
  EXPECT_EQ(res.value.status, 200);
  // The receiver returned true and the body was complete, so the ended context is the only reason
  // not to keep the connection.
  EXPECT_EQ(transport.IdleConnections(), 0u);
  auto next = transport.Send(Context(), Post("/job", "{}"));
  ASSERT_TRUE(next.ok()) << next.err.text();
  EXPECT_EQ(next.value.body, "{}");
}

// A request's idle limit ends an exchange whose peer falls silent, as a passed deadline; the
// connection is dropped and the next request gets a fresh one.
TEST(RcTransportTest, IdleLimitEndsASilentExchange) {
  LoopbackServer server([&](int fd, int n) {
    ReadRequest(fd);
    if (n == 0) {
      WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal");  // and then nothing
    } else {
      WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
    ReadRequest(fd);
  });
  RcTransport transport(Options(server.port()));
  RcRequest req = Get();
  // Replaces the transport's 24 hours for this request alone. The context has no deadline, so a
  // DeadlineExceeded can come only from this limit.
  req.idle_timeout = 100ms;
  Error err;
  ASSERT_TRUE(testsupport::FinishesWithin(
      10s, [&] { err = transport.Send(Context(), req).err; },
      [&] { server.ShutdownConnections(); }))
      << "the silent exchange still runs after 10 s";
  EXPECT_EQ(err, platform::context::DeadlineExceeded()) << err.text();
  EXPECT_EQ(transport.IdleConnections(), 0u);
  // The next exchange's limit only catches a hang: its server may be slow to answer on a busy
  // machine.
  req.idle_timeout = 10s;
  auto next = transport.Send(Context(), req);
  ASSERT_TRUE(next.ok()) << next.err.text();
  EXPECT_EQ(next.value.body, "ok");
  EXPECT_EQ(server.accepted(), 2);
}

TEST(RcTransportTest, MalformedRepliesAreErrors) {
  // Several inputs sit at numeric limits. 99999999999999999999 does not fit in 64 bits;
  // ffffffffffffffff is the largest 64-bit value and is refused as a chunk size all the same. The
  // 5000 digits without a line end must fail for their length, before any line end arrives.
  struct Case {
    // The reply made of NUL bytes passes its length, 3 + 4 = 7, because a string built from a
    // plain literal would stop at the first NUL.
    std::string reply, want;
  } cases[] = {
      {"HELLO\r\n\r\n", "malformed reply: bad status line"},
      {std::string("\0\0\0\r\n\r\n", 7), "malformed reply: bad status line"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "malformed reply: bad status line"},
      {"HTTP/1.1 099 Low\r\n\r\n", "malformed reply: bad status line"},
      {"HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", "malformed reply: bad header line"},
      {"HTTP/1.1 200 OK\r\nX: y\r\n folded\r\n\r\n", "malformed reply: bad header line"},
      {"HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello", "malformed reply: bad header line"},
      {"HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", "malformed reply: bad header line"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "malformed reply: bad content length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "malformed reply: bad content length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
       "malformed reply: conflicting content lengths"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "malformed reply: unsupported transfer coding \"gzip, chunked\""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "malformed reply: bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
       "malformed reply: bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '1'),
       "malformed reply: line too long"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX",
       "malformed reply: chunk without its line end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       "connection closed inside the reply body"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
       "connection closed inside the reply body"},
      {"HTTP/1.1 200 OK\r\nContent-Le", "connection closed inside the reply head"},
      {"", "connection closed before the reply"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
       "malformed reply: head larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    LoopbackServer server([&](int fd, int) {
      ReadRequest(fd);
      WriteAll(fd, c.reply);
      // Ends the stream right after the scripted bytes, which is what turns the truncated replies
      // into "connection closed" errors instead of endless waits.
      shutdown(fd, SHUT_WR);
      ReadRequest(fd);
    });
    RcTransport transport(Options(server.port()));
    std::string partial;
    auto res = transport.Send(Context(), Get(), [&](const RcReply&, std::string_view piece) {
      partial.append(piece);
      return true;
    });
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.err.text(), c.want);
    EXPECT_EQ(transport.IdleConnections(), 0u);
    EXPECT_EQ(server.accepted(), 1);  // a fresh connection that failed is not tried again
  }
}

TEST(RcTransportTest, ClosedIdleConnections) {
  // Connection 0 answers once, then closes as the second request arrives (the server dropping an
  // idle connection while the request was on its way); the others answer everything.
  auto serve = [](int fd, int n) {
    for (int i = 0;; ++i) {
      if (ReadRequest(fd).empty()) return;
      if (n == 0 && i == 1) {
        // The request has been read in full and no byte of a reply sent: to the client this looks
        // the same whether or not the server acted on it.
        shutdown(fd, SHUT_RDWR);
        return;
      }
      WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  };
  struct Case {
    std::string name;
    RcRequest req;
    bool ok;
    int connections;
  } cases[] = {{"GET is sent again on a new connection", Get(), true, 2},
               {"POST is not: it may have had its effect", Post("/x", "{}"), false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(serve);
    RcTransport transport(Options(server.port()));
    // Puts connection 0 into the pool, so that the next Send takes it and meets the close.
    ASSERT_OK(transport.Send(Context(), c.req));
    auto res = transport.Send(Context(), c.req);
    EXPECT_EQ(res.ok(), c.ok) << res.err.text();
    if (!c.ok) {
      EXPECT_EQ(res.err.text(), "connection closed before the reply");
    }
    EXPECT_EQ(server.accepted(), c.connections);
  }

  // An idle connection the server already closed is never used, whatever the method.
  std::atomic<int> closed = 0;
  LoopbackServer server([&](int fd, int) {
    ReadRequest(fd);
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    shutdown(fd, SHUT_RDWR);
    // Raised only after the shutdown, so a test that has seen it knows the close was already under
    // way.
    ++closed;
  });
  RcTransport transport(Options(server.port()));
  ASSERT_OK(transport.Send(Context(), Post("/x", "{}")));
  // Without this wait the second POST could go out before the close and fail as in the case above.
  for (int i = 0; i < 500 && closed == 0; ++i) std::this_thread::sleep_for(10ms);
  // A POST is not sent again, so success here means the dead connection was noticed before the
  // request was written.
  auto res = transport.Send(Context(), Post("/x", "{}"));
  ASSERT_OK(res);
  EXPECT_EQ(res.value.body, "ok");
  EXPECT_EQ(server.accepted(), 2);
}

TEST(RcTransportTest, ThreadsShareThePool) {
  LoopbackServer server([](int fd, int) {
    for (std::string req; !(req = ReadRequest(fd)).empty();) {
      std::string body = req.substr(req.find("\r\n\r\n") + 4);
      // Echoes the body as one chunk with its size in hexadecimal: {"t":3,"i":12} has 14 bytes and
      // is announced as "e".
      WriteAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body));
    }
  });
  RcTransportOptions options = Options(server.port());
  // Half the number of threads, so connections can come back to a full pool and have to be closed.
  options.max_idle = 4;
  RcTransport transport(options);
  std::vector<std::thread> threads;
  std::atomic<int> good = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The text differs for each pair of thread and round, so a reply delivered to the wrong
        // thread would not match. Doubled braces are literal ones in fmt.
        std::string body = fmt::format("{{\"t\":{},\"i\":{}}}", t, i);
        auto res = transport.Send(Context(), Post("/echo", body));
        if (res.ok() && res.value.body == body) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 400);
  EXPECT_LE(transport.IdleConnections(), 4u);
  // 8 threads times 50 rounds make 400 requests; without reuse there would be 400 connections, so
  // the bound asks that at least half were saved.
  EXPECT_LE(transport.ConnectionsOpened(), 200u);  // most requests found an idle connection
}

TEST(RcTransportTest, RefusedRequestsAndPeers) {
  LoopbackServer server([](int fd, int) { ReadRequest(fd); });
  RcTransport transport(Options(server.port()));
  RcRequest spaced = Get("/a b");
  RcRequest injected = Get();
  // Sent as it stands, the line break would end the Range line and smuggle in a second header. The
  // space in "/a b" would likewise split the request line.
  injected.headers = {{"Range", "bytes=0-1\r\nX-Evil: 1"}};
  RcRequest bad_name = Get();
  bad_name.headers = {{"Bad Name", "v"}};
  for (const RcRequest& req : {spaced, injected, bad_name, Get("relative")}) {
    auto res = transport.Send(Context(), req);
    ASSERT_FALSE(res.ok());
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(res.err.text().rfind("invalid request: ", 0), 0u) << res.err.text();
  }
  // The refusals come from checking the request itself, before any connection is opened.
  EXPECT_EQ(server.accepted(), 0);

  // Nothing listens on a port that was just released.
  int port = 0;
  {
    // Borrows a port from the kernel; the end of this block destroys the server and closes its
    // listening socket.
    LoopbackServer gone([](int, int) {});
    port = gone.port();
  }
  RcTransport nobody(Options(port));
  auto res = nobody.Send(Context(), Get());
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.err.text(),
            "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

}  // namespace
}  // namespace rclone_fs::engine
