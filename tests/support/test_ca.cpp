/*
 * Builds X.509 certificates in memory with OpenSSL and writes them as PEM files. The constructor
 * makes a key and a certificate signed with that same key; Issue then makes a new key for each
 * server certificate and signs it with the CA's. Both go through MakeCert, which tells the two
 * kinds apart by the alternative name. Keys and certificates are held by smart pointers, so they
 * are freed when an error is thrown.
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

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
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), issuer == nullptr ? 1 : 2);
  // Offsets are in seconds from now; starting an hour back tolerates clocks that differ a little.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // The name is copied, so a self-signed certificate needs its subject filled in before this.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  const auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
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
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) {
    throw std::runtime_error("signing a test certificate failed");
  }
  return cert;
}

// Writes whichever of `cert` and `key` is not null, replacing the file; the key goes out without a
// passphrase.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!out || (cert != nullptr && PEM_write_X509(out.get(), cert) != 1) ||
      (key != nullptr &&
       PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
};

TestCa::TestCa(const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->key.reset(EVP_RSA_gen(2048));
  if (!impl_->key) throw std::runtime_error("RSA key generation failed");
  impl_->cert = MakeCert(impl_->key.get(), name, nullptr, nullptr, "");
}

TestCa::~TestCa() = default;

void TestCa::WriteCertificate(const std::string& path) const {
  WritePem(path, impl_->cert.get(), nullptr);
}

// `alt_name` must not be empty, or MakeCert would give the result a CA's extensions.
void TestCa::Issue(const std::string& name, const std::string& alt_name,
                   const std::string& cert_path, const std::string& key_path) const {
  KeyPtr key(EVP_RSA_gen(2048));
  if (!key) throw std::runtime_error("RSA key generation failed");
  CertPtr cert = MakeCert(key.get(), name, impl_->cert.get(), impl_->key.get(), alt_name);
  WritePem(cert_path, cert.get(), nullptr);
  WritePem(key_path, nullptr, key.get());
}

}  // namespace testsupport
