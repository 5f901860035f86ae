/*
 * Checks BaseDecrypt from end to end, through a real key file and real RSA ciphertexts. The
 * fixture points the key file setting at a path in a scratch folder; a test puts a key, or
 * something that is no usable key, at that path and compares the plaintext or the error text. One
 * key pair serves the whole suite, while the path and the setting are set up anew for each test.
 */
#include "ilka/crypt/crypt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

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
  // Generating an RSA key is slow, so it is done once; the tests only read from it.
  static void SetUpTestSuite() { key_ = new RsaKey(1024); }
  static void TearDownTestSuite() { delete key_; }

  void UseKeyFile(const std::string& content) { WriteFile(key_path_, content); }

  static RsaKey* key_;
  // The order of these three members matters: key_path_ is built from dir_, and env_ from
  // key_path_.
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
    // "!!" is not valid base64 either, so getting the key's error shows that the key is examined
    // first.
    EXPECT_EQ(BaseDecrypt("!!").err.text(), "private key error");
  }
}

// A key file that cannot be read gives the read error, at once: a fifo with no writer, a folder,
// an endless device, a file past any real key's size.
TEST_F(BaseDecryptTest, UnreadableKeyFilesGiveTheReadErrorWithoutWaiting) {
  const std::string not_regular = "open " + key_path_ + ": not a regular file";
  struct Case {
    const char* what;
    std::function<bool()> make;
    std::string err;
  } cases[] = {
      {"fifo", [&] { return ::mkfifo(key_path_.c_str(), 0600) == 0; }, not_regular},
      {"folder", [&] { return ::mkdir(key_path_.c_str(), 0700) == 0; }, not_regular},
      {"endless device",
       [&] {
         return ::geteuid() == 0 && ::mknod(key_path_.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
       },
       not_regular},
      {"2 MiB file",
       [&] {
         // The file starts with a good key, so only its size can refuse it: the 2097152 newlines
         // alone exceed the 1048576 bytes allowed.
         WriteFile(key_path_, key_->Pkcs1Pem() + std::string(2 << 20, '\n'));
         return true;
       },
       "read " + key_path_ + ": larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left its own node here, and mkfifo, mkdir and mknod fail on a path that
    // exists.
    std::filesystem::remove(key_path_);
    if (!c.make()) continue;  // a device node needs root
    EXPECT_EQ(BaseDecrypt("!!").err.text(), c.err);
  }
}

TEST_F(BaseDecryptTest, BadCiphertextsFail) {
  UseKeyFile(key_->Pkcs1Pem());
  const std::string good = key_->EncryptBase64("x");
  // A 1024-bit key gives 128 bytes of ciphertext, which is 172 base64 characters ending in one
  // '='; the cut leaves 171.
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
