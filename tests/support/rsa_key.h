// A fresh RSA key for tests and fixtures: PEM forms and PKCS#1 v1.5 encryption written in base64,
// as version 2 stores task passwords.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class RsaKey {
 public:
  explicit RsaKey(int bits = 2048);
  ~RsaKey();
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  std::string Pkcs1Pem() const;   // "RSA PRIVATE KEY"
  std::string Pkcs8Pem() const;   // "PRIVATE KEY"
  std::string PublicPem() const;  // "PUBLIC KEY"
  // Each call draws fresh padding, so two encryptions of one text differ.
  std::string EncryptBase64(const std::string& plain) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
