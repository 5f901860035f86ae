#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ok.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenForReadingTest, RefusesWhatCouldBlockOrNeverEnd) {
  std::string pattern = (fs::temp_directory_path() / "file-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "regular") << "text";
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_symlink(dir / "regular", dir / "link-to-regular");

  struct Case {
    std::string name;
    std::string err;  // empty: opens
    int open_errno = 0;
  } cases[] = {
      {"regular", ""},
      {"link-to-regular", ""},
      {"folder", ""},
      {"fifo", "not a regular file"},
      {"link-to-fifo", "not a regular file"},
      {"missing", "No such file or directory", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    int open_errno = -1;
    Result<Fd> fd = OpenForReading(path, &open_errno);
    EXPECT_EQ(open_errno, c.open_errno);
    if (c.err.empty()) {
      ASSERT_OK(fd);
      EXPECT_TRUE(fd.value);
    } else {
      EXPECT_EQ(fd.err.text(), "open " + path + ": " + c.err);
    }
  }
  Result<Fd> regular = OpenForReading((dir / "regular").string());
  char buffer[8] = {};
  EXPECT_EQ(::read(regular.value.get(), buffer, sizeof buffer), 4);

  // An endless device is refused before any read.
  if (::geteuid() == 0 && ::mknod((dir / "zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) {
    EXPECT_EQ(OpenForReading((dir / "zero").string()).err.text(),
              "open " + (dir / "zero").string() + ": not a regular file");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
