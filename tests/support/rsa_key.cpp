/*
 * Generates one RSA key with OpenSSL, then writes it as PEM text or encrypts with its public half.
 * The constructor makes the key and the other methods share it, so the private and public PEM
 * forms and the ciphertexts belong together. The PEM methods differ just in the selection and
 * structure name they pass to a common encoder.
 */
#include "tests/support/rsa_key.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "platform/base64.h"

namespace testsupport {

struct RsaKey::Impl {
  EVP_PKEY* key = nullptr;
};

namespace {

std::string FromBio(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO is
  // freed. The caller must not use the BIO afterwards.
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string Encode(EVP_PKEY* key, int selection, const char* structure) {
  BIO* bio = BIO_new(BIO_s_mem());
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", structure, nullptr);
  if (ctx == nullptr || OSSL_ENCODER_to_bio(ctx, bio) != 1) {
    throw std::runtime_error("PEM encoding failed");
  }
  OSSL_ENCODER_CTX_free(ctx);
  return FromBio(bio);
}

}  // namespace

RsaKey::RsaKey(int bits) : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (impl_->key == nullptr) throw std::runtime_error("RSA key generation failed");
}

RsaKey::~RsaKey() { EVP_PKEY_free(impl_->key); }

std::string RsaKey::Pkcs1Pem() const {
  return Encode(impl_->key, OSSL_KEYMGMT_SELECT_KEYPAIR, "type-specific");
}

std::string RsaKey::Pkcs8Pem() const {
  return Encode(impl_->key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PrivateKeyInfo");
}

std::string RsaKey::PublicPem() const {
  return Encode(impl_->key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "SubjectPublicKeyInfo");
}

std::string RsaKey::EncryptBase64(const std::string& plain) const {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(impl_->key, nullptr);
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  // With a null output the last call just reports the room needed, 256 bytes for a 2048-bit key.
  if (EVP_PKEY_encrypt_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx, nullptr, &len, in, plain.size()) <= 0) {
    throw std::runtime_error("RSA encryption failed");
  }
  std::string out(len, '\0');
  EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, in, plain.size());
  EVP_PKEY_CTX_free(ctx);
  out.resize(len);
  return platform::EncodeBase64(out);
}

}  // namespace testsupport
