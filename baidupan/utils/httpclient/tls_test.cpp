// HTTPS verifies the peer against the CA store that OpenSSL's defaults name; SSL_CERT_FILE points
// them at a test CA here, as it would at the system's "ca-certificates" bundle.
#include <gtest/gtest.h>

#include <string>

#include "baidupan/utils/httpclient/client.h"
#include "tests/support/fake_server.h"
#include "tests/support/ok.h"
#include "tests/support/scratch.h"
#include "tests/support/test_ca.h"

namespace baidupan::httpclient {
namespace {

using testsupport::FakeServer;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::TestCa;

TEST(TlsTest, VerifiesAChainThroughTheCaOfSslCertFile) {
  ScratchDir dir;
  TestCa ca, other_ca("Other CA");
  ca.WriteCertificate(dir / "ca.pem");
  other_ca.WriteCertificate(dir / "other-ca.pem");
  ca.Issue("127.0.0.1", "IP:127.0.0.1", dir / "server.pem", dir / "server-key.pem");

  FakeServer https(dir / "server.pem", dir / "server-key.pem");
  https.Get("/t", FakeServer::Reply(200, "secure", "text/plain"));
  const std::string url = https.base() + "/t";

  {
    ScopedEnv trust("SSL_CERT_FILE", dir / "ca.pem");
    const SendResult r = SendRequest("GET", url, "", {});
    EXPECT_OK(r.err);
    EXPECT_EQ(r.response.Body, "secure");
  }
  {
    ScopedEnv trust("SSL_CERT_FILE", dir / "other-ca.pem");
    const SendResult r = SendRequest("GET", url, "", {});
    EXPECT_FALSE(r.err.ok());
    EXPECT_EQ(r.response.StatusCode, 0);
  }
}

}  // namespace
}  // namespace baidupan::httpclient
