// The authorisation listener on a real loopback port: what it answers, and the limits that keep
// local clients from holding it against a genuine request.
#include "rclone_fs/engine/oauth_listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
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

// Waits until `done` holds, at most `limit` (a bound against hangs only).
bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto give_up = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::yield();
    ::poll(nullptr, 0, 1);
  }
  return true;
}

// Waits up to `pause` on `client` as one that has nothing to send yet: true when the listener
// closed the connection meanwhile.
bool ClosedWithin(RawClient& client, std::chrono::milliseconds pause) {
  const auto until = Clock::now() + pause;
  for (auto left = pause; left.count() > 0;
       left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now())) {
    pollfd p{client.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) return true;
  }
  return false;
}

struct Answer {
  bool answered = false;           // a 200 came, and then the close
  bool closed_before_send = false;  // the listener closed the connection before the request
  Clock::duration took{};           // from the connect until the reply's first byte
};

// A genuine client as this process's own are: it connects, sends a whole request `pause` after
// its connect returned, and reads the reply (a bound of 10 s against hangs).
Answer AskAfter(RawClient& client, Clock::time_point connected, std::chrono::milliseconds pause) {
  Answer a;
  a.closed_before_send = ClosedWithin(client, pause);
  client.Send("GET /auth?state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  bool closed = false;
  Clock::time_point first_byte;
  const std::string reply = client.ReadToEnd(10s, &closed, &first_byte);
  a.answered = reply.rfind("HTTP/1.1 200 ", 0) == 0 && closed;
  a.took = first_byte - connected;
  return a;
}

Answer Ask(int port, std::chrono::milliseconds pause) {
  RawClient client(port);
  return AskAfter(client, Clock::now(), pause);
}

// Clients that hold the listener's connections the way any local user could: each connects,
// sends a byte of a head every 50 ms, and connects anew once the listener drops it. They run in
// a process of their own, optionally as another user, that shares nothing with the test but a
// counter of its connects and a pipe whose close stops it; it also stops by itself after a
// minute.
class CrowdProcess {
 public:
  CrowdProcess(int port, int count, std::optional<uid_t> user = std::nullopt) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int stop[2];
    if (shared == MAP_FAILED || ::pipe2(stop, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot set up the crowd";
      return;
    }
    connects_ = new (shared) std::atomic<uint64_t>(0);
    pid_ = ::fork();
    if (pid_ == 0) Run(port, count, user, stop[0]);
    ::close(stop[0]);
    stop_ = platform::Fd(stop[1]);
  }
  ~CrowdProcess() {
    stop_.reset();
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "crowd status " << status;
    }
    if (connects_ != nullptr) ::munmap(connects_, sizeof *connects_);
  }
  uint64_t connects() const { return connects_ ? connects_->load() : 0; }

 private:
  // In the child: system calls only, on memory set up before the fork.
  [[noreturn]] void Run(int port, int count, std::optional<uid_t> user, int stop) {
    if (::dup2(stop, 3) != 3) ::_exit(2);
    ::close_range(4, ~0u, 0);  // the test's sockets, the listener's among them
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
      ::_exit(3);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr int kMax = 128;
    pollfd polled[kMax + 1];
    int fds[kMax];
    count = std::min(count, kMax);
    for (int i = 0; i < count; ++i) fds[i] = -1;
    const auto give_up = Clock::now() + 60s;
    while (Clock::now() < give_up) {
      for (int i = 0; i < count; ++i) {
        if (fds[i] >= 0) continue;
        fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fds[i] < 0) continue;
        (void)::connect(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        connects_->fetch_add(1);
      }
      polled[0] = {3, POLLIN, 0};
      for (int i = 0; i < count; ++i) polled[i + 1] = {fds[i], POLLIN, 0};
      ::poll(polled, static_cast<nfds_t>(count + 1), 50);
      if (polled[0].revents != 0) ::_exit(0);
      for (int i = 0; i < count; ++i) {
        char byte = 'a';
        const bool dropped = (polled[i + 1].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        if (fds[i] >= 0 && (dropped || (::send(fds[i], &byte, 1, MSG_NOSIGNAL) < 0 &&
                                        errno != EAGAIN && errno != ENOTCONN))) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  std::atomic<uint64_t>* connects_ = nullptr;
  platform::Fd stop_;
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
  EXPECT_EQ(defaults.max_connections, 64u);
  EXPECT_EQ(defaults.grace, 100ms);
  EXPECT_EQ(defaults.listen_backlog, 1024);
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
  // The oldest connection gives way first, however much it has sent: here a whole head.
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<Clock::time_point> connected;
  for (int i = 0; i < 13; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_));
    connected.push_back(Clock::now());
    clients.back()->Send(i == 0 ? "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n"
                                : "GET /auth?state=");
  }
  // Four slots for thirteen: the nine oldest gave way in their order, none while it was young.
  std::vector<std::optional<Clock::time_point>> closed(clients.size());
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::vector<pollfd> polled;
        for (auto& c : clients) polled.push_back({c->fd(), POLLIN, 0});
        ::poll(polled.data(), polled.size(), 0);
        for (size_t i = 0; i < clients.size(); ++i) {
          if (polled[i].revents != 0 && !closed[i]) closed[i] = Clock::now();
        }
        return std::count(closed.begin(), closed.end(), std::nullopt) <= 4;
      },
      10s));
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(closed[i].has_value(), i < 9);
    if (closed[i]) EXPECT_GE(*closed[i] - connected[i], limits.grace);
  }
  EXPECT_LE(OpenDescriptors(), before + 13 + limits.max_connections);

  // A genuine request gets through, and the oldest connection left gives way to it.
  EXPECT_EQ(Exchange("GET /auth?code=c HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 ", 0), 0u);
  EXPECT_TRUE(ClosedBy(*clients[9], Clock::now() + 10s));
  for (size_t i = 10; i < clients.size(); ++i) {
    EXPECT_FALSE(ClosedBy(*clients[i], Clock::now() + 100ms)) << i;
  }
}

// Holders that sent a whole head and then hold their body: as this process's own clients do, the
// genuine one connects and sends 40 ms later, while a newcomer arrives every 20 ms.
TEST_F(ListenerTest, AGenuineClientThatSendsAfterItsConnectKeepsItsSlot) {
  ListenerLimits limits;
  limits.max_connections = 16;
  Start(limits);
  std::vector<std::unique_ptr<RawClient>> holders;
  for (size_t i = 0; i + 1 < limits.max_connections; ++i) {
    holders.push_back(std::make_unique<RawClient>(port_));
    holders.back()->Send("POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n");
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    RawClient genuine(port_);
    const auto connected = Clock::now();
    // The newcomers, each 20 ms after the one before, on a thread of their own.
    std::atomic<bool> done{false};
    std::thread newcomers([&] {
      std::vector<std::unique_ptr<RawClient>> held;
      while (!done) {
        held.push_back(std::make_unique<RawClient>(port_));
        ::poll(nullptr, 0, 20);
      }
    });
    const Answer a = AskAfter(genuine, connected, 40ms);
    done = true;
    newcomers.join();
    EXPECT_FALSE(a.closed_before_send);
    EXPECT_TRUE(a.answered);
  }
}

// Connections of another user are closed at their accept: a crowd of them pushes out no holder of
// this user, however long it goes on.
TEST_F(ListenerTest, ACrowdOfAnotherUserHoldsNoSlot) {
  if (::geteuid() != 0) GTEST_SKIP() << "running clients as another user needs root";
  ListenerLimits limits;
  limits.max_connections = 4;
  limits.head_deadline = limits.request_deadline = 20s;  // no connection ends by its deadline
  Start(limits);
  std::vector<std::unique_ptr<RawClient>> holders;
  for (size_t i = 0; i < limits.max_connections; ++i) {
    holders.push_back(std::make_unique<RawClient>(port_));
    holders.back()->Send("GET /auth?state=");
  }
  {
    CrowdProcess crowd(port_, 20, /*user=*/65534);
    // Held, the crowd's connections would push the holders out; closed, they come back at once.
    EXPECT_TRUE(WaitUntil([&] { return crowd.connects() >= 400; }, 20s)) << crowd.connects();
  }
  for (size_t i = 0; i < holders.size(); ++i) {
    EXPECT_FALSE(ClosedBy(*holders[i], Clock::now() + 10ms)) << "holder " << i;
  }
  // This user's own request still pushes out the oldest holder.
  EXPECT_EQ(Exchange("GET /auth?code=c HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 ", 0), 0u);
  EXPECT_TRUE(ClosedBy(*holders[0], Clock::now() + 10s));
}

// The crowd outnumbers the slots and reconnects as soon as it is dropped: a connection past the
// grace gives way to each newcomer, so the crowd churns through the slots, and the genuine client
// waits its turn in the kernel's queue until it is taken and read.
TEST_F(ListenerTest, AGenuineRequestGetsThroughSeventyDrippingClients) {
  ListenerLimits limits;
  limits.max_connections = 16;
  Start(limits);
  CrowdProcess crowd(port_, 70);
  // Until every dripper is connected and the crowd has been pushed out and come back.
  ASSERT_TRUE(WaitUntil([&] { return crowd.connects() >= 140; }, 20s)) << crowd.connects();
  int answered = 0;
  Clock::duration slowest{};
  for (int i = 0; i < 20; ++i) {
    const Answer a = Ask(port_, 10ms);
    if (a.answered) {
      ++answered;
      slowest = std::max(slowest, a.took);
    }
  }
  EXPECT_GE(answered, 19);
  EXPECT_LT(slowest, 3s);
  EXPECT_EQ(Exchange("GET /" + std::string(33 * 1024, 'a') + " HTTP/1.1\r\n\r\n")
                .rfind("HTTP/1.1 431 ", 0),
            0u);
}

// Out of descriptors before every slot is taken: room is made all the same, so a genuine request
// waits for no deadline of the crowd's.
TEST_F(ListenerTest, OutOfDescriptorsTheOldestConnectionGivesWay) {
  Start();
  // The genuine client's sockets are made while descriptors are left, and the crowd runs in a
  // process of its own: only the listener runs short.
  std::vector<platform::Fd> genuine;
  for (int i = 0; i < 3; ++i) {
    genuine.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  }
  CrowdProcess crowd(port_, 30);
  // A limit that leaves six descriptors free, counted from the lowest.
  int limit = 0;
  for (int free_ones = 0; free_ones < 6; ++limit) {
    if (::fcntl(limit, F_GETFD) < 0) ++free_ones;
  }
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{old};
  ASSERT_TRUE(WaitUntil([&] { return crowd.connects() >= 60; }, 20s)) << crowd.connects();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto& fd : genuine) {
    const auto start = Clock::now();
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const char request[] = "GET /auth?state=s HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd.get(), request, sizeof request - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof request - 1));
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    char reply[13] = {};
    EXPECT_EQ(::recv(fd.get(), reply, 12, 0), 12);
    EXPECT_STREQ(reply, "HTTP/1.1 200");
    EXPECT_LT(Clock::now() - start, 3s);
  }
}

}  // namespace
}  // namespace rclone_fs::engine
