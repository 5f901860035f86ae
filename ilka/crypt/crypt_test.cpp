#include "ilka/crypt/crypt.h"

#include <gtest/gtest.h>

#include "tests/support/ok.h"
#include "tests/support/rsa_key.h"
#include "tests/support/scratch.h"

namespace ilka::crypt {
namespace {

using testsupport::RsaKey;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteFile;

class BaseDecryptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new RsaKey(1024); }
  static void TearDownTestSuite() { delete key_; }

  void UseKeyFile(const std::string& content) { WriteFile(key_path_, content); }

  static RsaKey* key_;
  ScratchDir dir_;
  std::string key_path_ = dir_ / "rsa_private.pem";
  ScopedEnv env_{"VELMORA_DEVICE_KEY_FILE", key_path_};
};
RsaKey* BaseDecryptTest::key_ = nullptr;

TEST_F(BaseDecryptTest, DecryptsWithTheDeviceKey) {
  UseKeyFile("some text before\n" + key_->Pkcs1Pem());
  for (const std::string plain : {"s3cret", "", "密码 with blanks"}) {
    auto out = BaseDecrypt(key_->EncryptBase64(plain));
    ASSERT_OK(out);
    EXPECT_EQ(out.value, plain);
  }
}

TEST_F(BaseDecryptTest, KeyProblemsComeBeforeTheArgument) {
  auto missing = BaseDecrypt("not even base64");
  EXPECT_NE(missing.err.text().find("rsa_private.pem"), std::string::npos) << missing.err.text();

  for (const std::string& content : {key_->Pkcs8Pem(), key_->PublicPem(), std::string("no pem")}) {
    UseKeyFile(content);
    EXPECT_EQ(BaseDecrypt("!!").err.text(), "private key error");
  }
}

TEST_F(BaseDecryptTest, BadCiphertextsFail) {
  UseKeyFile(key_->Pkcs1Pem());
  const std::string good = key_->EncryptBase64("x");
  const std::string unpadded = good.substr(0, good.find('='));
  EXPECT_NE(BaseDecrypt("@@@@").err.text().find("illegal base64"), std::string::npos);
  if (unpadded != good) {
    EXPECT_NE(BaseDecrypt(unpadded).err.text().find("illegal base64"), std::string::npos);
  }
  RsaKey other(1024);
  EXPECT_EQ(BaseDecrypt(other.EncryptBase64("x")).err.text(), "rsa: decryption error");
}

}  // namespace
}  // namespace ilka::crypt
