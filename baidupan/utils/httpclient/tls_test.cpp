// HTTPS verifies the peer against the CA store that OpenSSL's defaults name; SSL_CERT_FILE points
// them at a test CA here, as it would at the system's "ca-certificates" bundle.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <thread>

#include "baidupan/utils/httpclient/client.h"
#include "tests/support/ok.h"
#include "tests/support/scratch.h"

namespace baidupan::httpclient {
namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// A certificate for `name`, signed by `issuer_key` as `issuer` (itself when null); with a
// subject alternative name it is a server's, without one a CA's.
CertPtr MakeCert(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuer_key,
                 const std::string& alt_name) {
  CertPtr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), issuer == nullptr ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  const auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (alt_name.empty()) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_subject_alt_name, alt_name.c_str());
  }
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  if (cert) PEM_write_X509(out, cert);
  if (key) PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

TEST(TlsTest, VerifiesAChainThroughTheCaOfSslCertFile) {
  ScratchDir dir;
  KeyPtr ca_key(EVP_RSA_gen(2048)), server_key(EVP_RSA_gen(2048)), other_key(EVP_RSA_gen(2048));
  CertPtr ca = MakeCert(ca_key.get(), "Test CA", nullptr, nullptr, "");
  CertPtr other_ca = MakeCert(other_key.get(), "Other CA", nullptr, nullptr, "");
  CertPtr server = MakeCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), "IP:127.0.0.1");
  WritePem(dir / "ca.pem", ca.get(), nullptr);
  WritePem(dir / "other-ca.pem", other_ca.get(), nullptr);
  WritePem(dir / "server.pem", server.get(), nullptr);
  WritePem(dir / "server-key.pem", nullptr, server_key.get());

  httplib::SSLServer https((dir / "server.pem").c_str(), (dir / "server-key.pem").c_str());
  ASSERT_TRUE(https.is_valid());
  https.Get("/t", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  const int port = https.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { https.listen_after_bind(); });
  while (!https.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/t";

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
  https.stop();
  serving.join();
}

}  // namespace
}  // namespace baidupan::httpclient
