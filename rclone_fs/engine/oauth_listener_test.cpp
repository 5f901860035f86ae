// The authorisation listener on a real loopback port: what it answers, and the limits that keep
// local clients from holding it against a genuine request.
#include "rclone_fs/engine/oauth_listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/ok.h"
#include "tests/support/ports.h"
#include "tests/support/raw_client.h"

namespace rclone_fs::engine {
namespace {

using namespace std::chrono_literals;
using testsupport::RawClient;
using Clock = std::chrono::steady_clock;

// The descriptors this process has open.
size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

// Whether the peer closes `client` by `give_up`.
bool ClosedBy(RawClient& client, Clock::time_point give_up) {
  bool closed = false;
  client.ReadToEnd(std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now()), &closed);
  return closed;
}

// Sends `prefix`, then a byte every 100 ms until the listener closes the connection: how long
// that took from the connect, or `limit` when it did not close by then.
Clock::duration DripUntilClosed(int port, std::string_view prefix, Clock::duration limit) {
  const auto start = Clock::now();
  RawClient client(port);
  client.Send(prefix);
  while (Clock::now() - start < limit) {
    bool closed = false;
    client.ReadToEnd(100ms, &closed);
    if (closed) return Clock::now() - start;
    client.Send("a");
  }
  return limit;
}

// Clients that hold the listener's connections the way any local user could: each connects,
// sends the start of a head, adds a byte every 50 ms, and connects anew once the listener drops
// it. They run on one thread of their own until the object goes.
class DrippingClients {
 public:
  DrippingClients(int port, size_t count) : thread_([this, port, count] { Run(port, count); }) {}
  ~DrippingClients() {
    stop_ = true;
    thread_.join();
  }
  uint64_t connects() const { return connects_; }

 private:
  void Run(int port, size_t count) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<platform::Fd> fds(count);
    while (!stop_) {
      for (auto& fd : fds) {
        if (fd) continue;
        fd = platform::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ++connects_;
      }
      std::vector<pollfd> polled;
      for (auto& fd : fds) polled.push_back({fd.get(), POLLIN, 0});
      ::poll(polled.data(), polled.size(), 50);
      for (size_t i = 0; i < fds.size(); ++i) {
        char byte = 'a';
        // A connection not yet made takes nothing; one that the listener dropped fails.
        const bool dropped = (polled[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        if (dropped || (::send(fds[i].get(), &byte, 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
                        errno != ENOTCONN)) {
          fds[i].reset();
        }
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> connects_{0};
  std::thread thread_;
};

class ListenerTest : public ::testing::Test {
 protected:
  // Serves on the reserved port; every request is answered with what the listener read of it.
  void Start(ListenerLimits limits = {}) {
    listener_ = std::make_unique<LoopbackListener>(
        [](const ListenerRequest& req) {
          return ListenerReply{200, "", "text/plain",
                               req.method + " " + req.path + " code=" + req.Param("code")};
        },
        limits);
    ASSERT_OK(listener_->Start(port_));
  }

  // Sends `request` in one write and reads the reply until the listener closes (at most 2 s).
  // Also checks that the close came within 1 s of the reply.
  std::string Exchange(std::string_view request) {
    return Exchange(std::vector<std::string>{std::string(request)});
  }

  // The same with a request in pieces 20 ms apart, sent as an HTTP client would: one that
  // stops sending, and reads nothing, once a piece cannot be sent.
  std::string Exchange(const std::vector<std::string>& pieces) {
    RawClient client(port_);
    EXPECT_TRUE(client.connected());
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(20ms);
      if (!client.Send(pieces[i])) {
        ADD_FAILURE() << "the listener closed the connection while piece " << i << " came";
        return "";
      }
    }
    bool closed = false;
    Clock::time_point first_byte;
    std::string reply = client.ReadToEnd(2s, &closed, &first_byte);
    EXPECT_TRUE(closed) << "the connection outlived its reply";
    if (closed && !reply.empty()) {
      EXPECT_LT(Clock::now() - first_byte, 1s);
    }
    return reply;
  }

  testsupport::ReservedLoopbackPort reserved_;
  const int port_ = reserved_.port();
  std::unique_ptr<LoopbackListener> listener_;
};

TEST_F(ListenerTest, AnswersEachRequestOrRefusesItWhereTheClientReadsIt) {
  const ListenerLimits defaults;
  EXPECT_EQ(defaults.max_head, 32u * 1024);
  EXPECT_EQ(defaults.max_body, 64u * 1024);
  EXPECT_EQ(defaults.head_deadline, 1s);
  EXPECT_EQ(defaults.request_deadline, 10s);
  EXPECT_EQ(defaults.max_connections, 16u);
  EXPECT_EQ(defaults.drain_time, 500ms);
  EXPECT_EQ(defaults.max_drain, 64u * 1024);
  Start();
  EXPECT_FALSE(RawClient(port_, "127.0.0.2").connected());  // 127.0.0.1 only

  const std::string big(8 * 1024, 'b');
  struct Case {
    const char* what;
    std::vector<std::string> request;  // in pieces
    std::string want;                  // the start of the reply
  } cases[] = {
      {"a query",
       {"GET /a%2Fb?code=a+b%26c HTTP/1.1\r\nHost: h\r\n\r\n"},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 19\r\nConnection: close"
       "\r\n\r\nGET /a/b code=a b&c"},
      {"a form in pieces",
       {"POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
        "Content-Length: 6\r\n\r\nco", "de=x"},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\nConnection: close"
       "\r\n\r\nPOST / code=x"},
      // Refusals while the client is still sending: it sends on and reads them all the same.
      {"a head past its limit, in one write",
       {"GET /auth?state=" + std::string(33 * 1024, 'a') + " HTTP/1.1\r\n\r\n"},
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a head past its limit, and more",
       {"GET /auth?state=" + std::string(33 * 1024, 'a'), " HTTP/1.1\r\nHost: h\r\n", "\r\n"},
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a body past its limit",
       {"POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n" + big, big, big, big},
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {"a chunked body",
       {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n", "0\r\n\r\n"},
       "HTTP/1.1 501 Not Implemented\r\n"},
      {"a blank before the colon",
       {"POST / HTTP/1.1\r\nContent-Length : 6\r\n\r\n", "code=x"},
       "HTTP/1.1 400 Bad Request\r\n"},
      {"conflicting lengths",
       {"POST / HTTP/1.1\r\nContent-Length: 6\r\nContent-Length: 5\r\n\r\ncode=x"},
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a target with blanks", {"GET /a b c\r\n\r\n"}, "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply = Exchange(c.request);
    EXPECT_EQ(reply.rfind(c.want, 0), 0u) << reply.substr(0, 200);
  }
}

TEST_F(ListenerTest, DeadlinesCountFromTheAcceptAndBytesDoNotRenewThem) {
  ListenerLimits limits;
  limits.request_deadline = 2s;  // the head's stays at its 1 s
  Start(limits);
  struct Case {
    const char* what;
    std::string prefix;
    Clock::duration deadline;
  } cases[] = {
      {"a head", "GET /auth?state=", limits.head_deadline},
      {"a body", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", limits.request_deadline},
  };
  std::vector<std::future<Clock::duration>> drips;
  for (const auto& c : cases) {
    drips.push_back(
        std::async(std::launch::async, [&] { return DripUntilClosed(port_, c.prefix, 3500ms); }));
  }
  for (size_t i = 0; i < drips.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto held = drips[i].get();
    EXPECT_GE(held, cases[i].deadline);
    EXPECT_LT(held, cases[i].deadline + 1s) << "held for " << (held / 1ms) << " ms";
  }
}

TEST_F(ListenerTest, ConnectionsPastTheCapPushOutTheOldestUnfinishedOnes) {
  ListenerLimits limits;
  limits.max_connections = 4;
  limits.head_deadline = limits.request_deadline = 20s;  // no connection ends by its deadline
  Start(limits);
  const size_t before = OpenDescriptors();
  // A connection whose head is whole gives way only after those whose head is not.
  RawClient whole_head(port_);
  whole_head.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 12; ++i) {
    holders.push_back(std::make_unique<RawClient>(port_));
    holders.back()->Send("GET /auth?state=");
  }
  // Three holders and the whole head fill the slots: the nine oldest holders gave way.
  const auto give_up = Clock::now() + 3s;
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(ClosedBy(*holders[i], give_up)) << "holder " << i;
  EXPECT_LE(OpenDescriptors(), before + 13 + limits.max_connections);

  // A genuine request gets through, and the oldest holder left gives way to it.
  EXPECT_EQ(Exchange("GET /auth?code=c HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 ", 0), 0u);
  EXPECT_TRUE(ClosedBy(*holders[9], Clock::now() + 1s));
  for (RawClient* held : {holders[10].get(), holders[11].get(), &whole_head}) {
    EXPECT_FALSE(ClosedBy(*held, Clock::now() + 100ms));
  }
}

TEST_F(ListenerTest, AGenuineRequestGetsThroughSeventyDrippingClients) {
  Start();
  DrippingClients crowd(port_, 70);
  // Long enough for the crowd to fill the slots and the kernel's queue, and to be dropped by
  // the head deadline and come back.
  std::this_thread::sleep_for(1500ms);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto start = Clock::now();
    RawClient genuine(port_);
    genuine.Send("GET /auth?state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    bool closed = false;
    Clock::time_point first_byte;
    std::string reply = genuine.ReadToEnd(4s, &closed, &first_byte);
    ASSERT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    EXPECT_LT(first_byte - start, 3s);
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - first_byte, 1s);
  }
  EXPECT_EQ(Exchange("GET /" + std::string(33 * 1024, 'a') + " HTTP/1.1\r\n\r\n")
                .rfind("HTTP/1.1 431 ", 0),
            0u);
  EXPECT_GT(crowd.connects(), 70u);  // the crowd was dropped and came back
}

}  // namespace
}  // namespace rclone_fs::engine
