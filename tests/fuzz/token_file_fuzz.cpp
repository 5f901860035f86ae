// The readers of Baidu tokens on any bytes: the 2.1/2.2 token source (decoded from bytes and read
// from a file) and the version-3 token file of a connection. A decoded source, and a token read
// from a token file, must also come back unchanged through the token file's JSON line.
//
// AsTokenFile puts the bytes into the token file of the connection "fuzz" (uid 0), in a private
// working folder, so readers that open that file by its relative name find them there.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "backend/api/conn/model/conn.h"
#include "backend/migration/v2dot2/token_source.h"
#include "tests/fuzz/check.h"

namespace {

using api::conn::model::Conn;
using baidupan::auth::Token;
using migration::v2dot2::DecodeTokenSource;

// The working folder is made once per process and removed when it ends normally. The process
// moves into it, so libFuzzer must be given absolute paths.
class TokenFile {
 public:
  static TokenFile& Get() {
    static TokenFile* file = new TokenFile;  // never destroyed: the exit handler uses it
    return *file;
  }
  Conn& conn() { return conn_; }
  const std::string& path() const { return path_; }

  // The file holds exactly `data`; returns its descriptor, positioned at the start.
  int Put(std::string_view data) {
    if (ftruncate(fd_, 0) != 0 ||
        pwrite(fd_, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
      fuzz::Fail("cannot write the token file");
    }
    lseek(fd_, 0, SEEK_SET);
    return fd_;
  }

 private:
  TokenFile() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
      fuzz::Fail("cannot make the working folder");
    }
    folder_ = pattern;
    conn_.Name = "fuzz";
    path_ = conn_.BaiduTokenStoragePath();
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) fuzz::Fail("cannot open the token file");
    atexit([] { std::filesystem::remove_all(Get().folder_); });
  }

  std::string folder_;
  std::string path_;
  Conn conn_;
  int fd_ = -1;
};

template <typename Read>
void AsTokenFile(std::string_view data, Read read) {
  TokenFile& file = TokenFile::Get();
  const int fd = file.Put(data);
  read(file.conn(), fd);
}

// The line written for a token reads back as the same token.
void CheckTokenLine(Token token) {
  token.Deadline = 1700000000;
  const std::string line = baidupan::auth::TokenJsonLine(token);
  fuzz::Check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
              "token line is not one line");
  auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  fuzz::Check(json.is_object() && json.size() == 3, "token line is not a three-member object");
  fuzz::Check(json["AccessToken"] == token.AccessToken, "AccessToken changed");
  fuzz::Check(json["RefreshToken"] == token.RefreshToken, "RefreshToken changed");
  fuzz::Check(json["Deadline"] == 1700000000, "Deadline changed");
  fuzz::Check(line.find_first_of("<>&") == std::string::npos, "<, > or & left unescaped");
}

void DecodeSource(std::string_view data) {
  auto tokens = DecodeTokenSource(std::string(data), "source");
  if (tokens.ok()) CheckTokenLine(tokens.value);
  // The same bytes read from a file give the same outcome.
  AsTokenFile(data, [&](Conn&, int fd) {
    auto read = migration::v2dot2::ReadTokenSource(fd, "source");
    fuzz::Check(read.ok() == tokens.ok(), "file and bytes decode differently");
    if (read.ok()) {
      fuzz::Check(read.value == tokens.value, "file and bytes give different tokens");
    } else {
      fuzz::Check(read.err.text() == tokens.err.text(), "file and bytes fail differently");
    }
  });
}

void ReadTokenFile(std::string_view data) {
  AsTokenFile(data, [](Conn& conn, int) {
    if (auto token = conn.BaiduToken()) {
      auto again = baidupan::auth::TokenFromJson(baidupan::auth::TokenJsonLine(*token));
      fuzz::Check(again.ok() && again.value == *token, "token file line reads back differently");
    }
  });
}

using Reader = void (*)(std::string_view data);
constexpr Reader kReaders[] = {
    DecodeSource,
    ReadTokenFile,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (Reader read : kReaders) read(bytes);
  return 0;
}
