#include "ilka/crypt/crypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/base64.h"
#include "platform/file.h"
#include "platform/settings.h"

namespace ilka::crypt {
namespace {

using platform::Error;
using platform::Result;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void OpensslFree(char* p) { OPENSSL_free(p); }
void OpensslFreeBytes(unsigned char* p) { OPENSSL_free(p); }

// A PEM key is a few kilobytes; a larger "key" is refused unread.
constexpr size_t kMaxKeyFileBytes = 1 << 20;

// The first PEM block must be a PKCS#1 "RSA PRIVATE KEY".
Result<PkeyPtr> ParseDeviceKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long der_len = 0;
  const int found = PEM_read_bio(bio.get(), &name, &header, &der, &der_len);
  ERR_clear_error();
  std::unique_ptr<char, Deleter<char, OpensslFree>> name_owner(name);
  std::unique_ptr<char, Deleter<char, OpensslFree>> header_owner(header);
  std::unique_ptr<unsigned char, Deleter<unsigned char, OpensslFreeBytes>> der_owner(der);
  if (found != 1 || std::string_view(name) != "RSA PRIVATE KEY") {
    return Error::New("private key error");
  }
  const unsigned char* cursor = der;
  PkeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, der_len));
  ERR_clear_error();
  if (!key) return Error::New("rsa: failed to parse PKCS#1 private key");
  return key;
}

// A decryption context set up for PKCS#1 v1.5 under `key`; setting one up takes OpenSSL's global
// locks, so each thread keeps its own with its key.
CtxPtr NewDecryptContext(EVP_PKEY* key) {
  CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

Result<std::string> Decrypt(EVP_PKEY_CTX* ctx, const std::string& cipher) {
  size_t out_len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  if (ctx == nullptr || EVP_PKEY_decrypt(ctx, nullptr, &out_len, in, cipher.size()) <= 0) {
    ERR_clear_error();
    return Error::New("rsa: decryption error");
  }
  std::string out(out_len, '\0');
  if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &out_len, in,
                       cipher.size()) <= 0) {
    ERR_clear_error();
    return Error::New("rsa: decryption error");
  }
  out.resize(out_len);
  return out;
}

// The key parsed from the file's bytes at the last call on this thread, with its decryption
// context. The file is still read at every call; only identical bytes reuse the parse, which
// costs more than the decryption itself. One per thread, so that threads share no state.
struct ParsedKey {
  std::string pem;
  PkeyPtr key;
  CtxPtr ctx;
};

Result<EVP_PKEY_CTX*> DecryptContextFor(const std::string& pem) {
  thread_local ParsedKey last;
  if (last.key && last.pem == pem) return last.ctx.get();
  auto key = ParseDeviceKey(pem);
  if (!key.ok()) return key.err;
  last.pem = pem;
  last.key = std::move(key.value);
  last.ctx = NewDecryptContext(last.key.get());
  return last.ctx.get();
}

}  // namespace

Result<std::string> BaseDecrypt(std::string_view cipher) {
  auto pem = platform::ReadWholeFile(platform::settings::DeviceKeyFile(), kMaxKeyFileBytes);
  if (!pem.ok()) return pem.err;
  auto ctx = DecryptContextFor(pem.value);
  if (!ctx.ok()) return ctx.err;
  auto bytes = platform::DecodeBase64(cipher);
  if (!bytes.ok()) return bytes.err;
  return Decrypt(ctx.value, bytes.value);
}

}  // namespace ilka::crypt
