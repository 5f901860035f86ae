// The reading of a request by the authorisation listener: the head's forms it refuses, its
// limits, and the same reading however the bytes are split.
#include "rclone_fs/engine/listener_request.h"

#include <gtest/gtest.h>

#include <chrono>

namespace rclone_fs::engine {
namespace {

using State = RequestReader::State;
using Params = std::multimap<std::string, std::string>;

// Small enough for the cases below to reach both limits with short texts.
constexpr size_t kMaxHead = 64, kMaxBody = 16;

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The reader's state after `bytes`, fed in pieces of `piece` bytes (0: all at once).
RequestReader Read(std::string_view bytes, size_t piece, size_t max_head = kMaxHead) {
  RequestReader reader(max_head, kMaxBody);
  // A step of zero would never advance; one longer than the text feeds it in a single call.
  if (piece == 0) piece = bytes.size() + 1;
  // Feeding goes on after the request is complete or refused, so the cases also show that later
  // bytes do not change the outcome.
  for (size_t at = 0; at < bytes.size(); at += piece) reader.Feed(bytes.substr(at, piece));
  return reader;
}

// The two cases around the head's limit count every byte: the request line takes 16, "X: " takes 3
// and the two closing line ends take 4, 23 in all. With 41 letters the head is exactly 64 bytes
// and passes; with 42 it is 65 and is refused. The short fields take 5 bytes each, so nine of them
// bring the head to 61 and the tenth breaks the limit.
TEST(RequestReaderTest, RefusesTheFormsThatReadersTakeDifferently) {
  struct Case {
    const char* what;
    std::string bytes;
    State state;
    // Zero is also what the reader reports when it has refused nothing, so cases that pass can
    // leave it out.
    int refusal = 0;
  } cases[] = {
      {"a whole GET", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", State::kComplete},
      {"bare line feeds", "GET /a HTTP/1.1\nHost: h\n\n", State::kComplete},
      {"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n", State::kComplete},
      {"a head still coming", "GET /a HTTP/1.1\r\nHost:", State::kHead},
      {"a body still coming", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", State::kBody},
      {"a whole body", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", State::kComplete},
      {"bytes past the body", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nabc", State::kComplete},
      {"a repeated length", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na",
       State::kComplete},
      {"a blank before the colon", "POST / HTTP/1.1\r\nContent-Length : 1\r\n\r\na",
       State::kRefused, 400},
      {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       State::kRefused, 400},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       State::kRefused, 400},
      {"a target with blanks", "GET /a b c\r\n\r\n", State::kRefused, 400},
      {"a target with blanks and a version", "GET /a b HTTP/1.1\r\n\r\n", State::kRefused, 400},
      {"no version", "GET /a\r\n\r\n", State::kRefused, 400},
      {"an absolute target", "GET http://h/ HTTP/1.1\r\n\r\n", State::kRefused, 400},
      {"a folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", State::kRefused, 400},
      {"a field without colon", "GET / HTTP/1.1\r\nX\r\n\r\n", State::kRefused, 400},
      {"a carriage return in a field", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", State::kRefused, 400},
      {"an empty first line", "\r\nGET / HTTP/1.1\r\n\r\n", State::kRefused, 400},
      {"a transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       State::kRefused, 501},
      {"a body past its limit", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", State::kRefused,
       413},
      {"a body at its limit", "POST / HTTP/1.1\r\nContent-Length: 16\r\n\r\n0123456789abcdef",
       State::kComplete},
      // The head is limited as a whole, blank line included, whatever its lines.
      {"a head at its limit",
       "GET / HTTP/1.1\r\nX: " + std::string(kMaxHead - 23, 'x') + "\r\n\r\n", State::kComplete},
      {"a head past its limit",
       "GET / HTTP/1.1\r\nX: " + std::string(kMaxHead - 22, 'x') + "\r\n\r\n", State::kRefused,
       431},
      {"a line past the head's limit", "GET /" + std::string(kMaxHead, 'a'), State::kRefused, 431},
      {"many short fields", "GET / HTTP/1.1\r\n" + Repeat("X:1\r\n", 20), State::kRefused, 431},
  };
  for (const auto& c : cases) {
    // Single bytes put a boundary at every place, between a carriage return and its line feed too,
    // while 7 mixes partial lines with pieces that span a line end.
    for (size_t piece : {0, 1, 7}) {
      SCOPED_TRACE(testing::Message() << c.what << ", in pieces of " << piece);
      RequestReader reader = Read(c.bytes, piece);
      EXPECT_EQ(reader.state(), c.state);
      EXPECT_EQ(reader.refusal(), c.refusal);
    }
  }
}

// A plus sign stays as it is in the path but becomes a blank in the query, and "%26" turns into
// "&" only after the pairs are split, so "x%26y" remains one value. In the form case "code" comes
// in both places, and the body's "f" must stand before the query's "q".
TEST(RequestReaderTest, DecodesThePathAndTheFormBeforeTheQuery) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string method, path;
    Params params;
  } cases[] = {
      {"a query",
       "GET /a%2Fb+c?state=x%26y&code=a+b HTTP/1.1\r\n\r\n",
       "GET",
       "/a/b+c",
       {{"state", "x&y"}, {"code", "a b"}}},
      {"a form",
       "POST /?code=q HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-Urlencoded; charset=utf-8"
       "\r\nContent-Length: 14\r\n\r\ncode=f&state=s",
       "POST",
       "/",
       {{"code", "f"}, {"code", "q"}, {"state", "s"}}},
      {"a body of another type",
       "POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\ncode=f",
       "POST",
       "/",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The form case's head alone is longer than kMaxHead, hence the larger limit.
    RequestReader reader = Read(c.bytes, 0, 1024);
    // Stops the test here on failure, as the checks below need a complete request.
    ASSERT_EQ(reader.state(), State::kComplete);
    ListenerRequest req = reader.Request();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.params, c.params);
    // The map is sorted by key and "code" sorts before "state", so its first entry holds the value
    // that Param must return.
    EXPECT_EQ(req.Param("code"), c.params.empty() ? "" : c.params.begin()->second);
  }
}

// A client sending one byte at a time costs the listener each byte once, not the whole head
// again on every byte.
TEST(RequestReaderTest, AHeadFedByteByByteIsReadOnce) {
  std::string head = "GET / HTTP/1.1\r\n";
  while (head.size() < 256 * 1024) head += "X-Field: " + std::string(40, 'v') + "\r\n";
  // Each field adds 51 bytes, so about 5,140 of them make a head of some 262,000 bytes. Going over
  // the whole head again for each new byte would mean about 34 billion byte visits.
  head += "\r\n";
  // The head just fits its limit. A body limit of 0 is enough, since without a Content-Length the
  // body is empty.
  RequestReader reader(head.size(), 0);
  const auto start = std::chrono::steady_clock::now();
  for (char c : head) reader.Feed(std::string_view(&c, 1));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reader.state(), State::kComplete);
  // A wide margin for one pass over the bytes, so that a slow machine does not fail the test.
  EXPECT_LT(took, std::chrono::seconds(1));
}

}  // namespace
}  // namespace rclone_fs::engine
