// A certificate authority made on the spot for TLS tests: its certificate, to be trusted through
// SSL_CERT_FILE, and server certificates it signs, valid for an hour either side of now.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class TestCa {
 public:
  // A fresh 2048-bit RSA key and a self-signed CA certificate with common name `name`.
  explicit TestCa(const std::string& name = "Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // Writes the CA certificate (PEM) to `path`.
  void WriteCertificate(const std::string& path) const;
  // Writes a server certificate for `name`, with the subject alternative name `alt_name`
  // ("DNS:host.example" or "IP:127.0.0.1"), to `cert_path` and its fresh key to `key_path`.
  void Issue(const std::string& name, const std::string& alt_name, const std::string& cert_path,
             const std::string& key_path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
