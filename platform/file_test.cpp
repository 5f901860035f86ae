/*
 * Checks the file functions against real files, links, fifos, pipes and devices, comparing error
 * texts as well as results. After a call the tests look at the disk again through ReadFile, ModeOf
 * or Names, so a call that reports success but leaves the wrong content, the wrong mode or a
 * leftover file still fails. Several tests set the umask, which belongs to the whole process, and
 * put the old one back; code creating files in another thread meanwhile would be affected.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#include "tests/support/ok.h"
#include "tests/support/scratch.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenForReadingTest, RefusesWhatCouldBlockOrNeverEnd) {
  // mkdtemp writes the final name over the X's, so the pattern has to be a string that data() may
  // change.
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
    // Starts at -1 so that the 0 expected after a success, or after a fifo is refused for its
    // type, must have been written by the call.
    int open_errno = -1;
    // The fifo has no writer, so an open that waited for one would hang the test here.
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
    // Making a device needs privileges; where mknod fails, this check is passed over.
    EXPECT_EQ(OpenForReading((dir / "zero").string()).err.text(),
              "open " + (dir / "zero").string() + ": not a regular file");
  }
  fs::remove_all(dir);
}

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Uses lstat so that a link is reported itself, not its target. The mask drops the file type but
// keeps the setuid, setgid and sticky bits, so an unexpected one shows in a comparison.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The ten-byte file sits on the limit: a cap of 10 takes it whole, a cap of 9 refuses it.
TEST(ReadWholeFileTest, ReadsUpToItsCapAndRefusesMoreOrNonRegularFiles) {
  ScratchDir dir;
  WriteFile(dir / "ten", "0123456789");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    size_t cap;
    std::string want;  // content, or the error's end
    bool ok;
  } cases[] = {
      {"ten", 10, "0123456789", true},
      {"ten", 9, ": larger than 9 bytes", false},
      {"folder", 100, ": not a regular file", false},
      {"fifo", 100, ": not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " cap " + std::to_string(c.cap));
    Result<std::string> text = ReadWholeFile(dir / c.name, c.cap);
    if (c.ok) {
      ASSERT_OK(text);
      EXPECT_EQ(text.value, c.want);
    } else {
      // The cap of 9 marks the one case that opens and then fails in the read; the folder and the
      // fifo fail under "open".
      EXPECT_TRUE(
          text.err.text().starts_with(std::string(c.cap == 9 ? "read " : "open ") + (dir / c.name)))
          << text.err.text();
      EXPECT_TRUE(text.err.text().ends_with(c.want)) << text.err.text();
      EXPECT_EQ(text.err.text().find("0123"), std::string::npos);
    }
  }
}

TEST(OpenForWritingTest, RefusesLinksFifosFoldersAndDevicesWithoutWaiting) {
  ScratchDir dir;
  WriteFile(dir / "outside", "keep");
  fs::create_symlink(dir / "outside", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "folder", "fifo"}) {
    SCOPED_TRACE(name);
    Result<Fd> fd = OpenForWriting(dir / name, O_RDWR | O_CREAT, 0644);
    ASSERT_FALSE(fd.ok());
    // The reasons differ by kind, so only the start of the error, which names the path, is
    // compared.
    EXPECT_TRUE(fd.err.text().starts_with("open " + (dir / name) + ": ")) << fd.err.text();
  }
  if (::geteuid() == 0 && ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    EXPECT_EQ(OpenForWriting(dir / "null", O_WRONLY, 0).err.text(),
              "open " + (dir / "null") + ": not a regular file");
  }
  EXPECT_EQ(ReadFile(dir / "outside"), "keep");

  // A new regular file is created with the mode asked for, less the umask.
  const mode_t old_mask = ::umask(022);
  Result<Fd> fresh = OpenForWriting(dir / "fresh", O_RDWR | O_CREAT, 0600);
  ::umask(old_mask);
  // The umask is put back before this check, which may end the test early. 0600 shares no bits
  // with 022, so the mode stays 0600.
  ASSERT_OK(fresh);
  EXPECT_EQ(ModeOf(dir / "fresh"), 0600u);
}

TEST(WriteAndCopyTest, ReportEveryErrorAndMoveEveryByte) {
  ScratchDir dir;
  std::string big(3 << 20, 'x');
  // Marks the start of every 4096-byte block with a letter: 'a' at 0, 'o' at 4096 (4096 % 26 =
  // 14), 'c' at 8192. Neighbouring blocks differ, so a lost or swapped one shows in the
  // comparison.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i % 26);
  WriteFile(dir / "big", big);

  Result<Fd> from = OpenForReading(dir / "big");
  Result<Fd> to = OpenForWriting(dir / "copy", O_RDWR | O_CREAT, 0600);
  ASSERT_OK(from);
  ASSERT_OK(to);
  ASSERT_OK(CopyAll(from.value.get(), to.value.get(), "big", "copy"));
  // Compared as a bool so that a failure does not print megabytes of text.
  EXPECT_TRUE(ReadFile(dir / "copy") == big);

  // From a pipe (no copy_file_range for it): plain reads and writes take over.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Fd read_end(pipe_fds[0]);
  // Five bytes fit in the pipe's buffer, so the write returns with nobody reading yet.
  ASSERT_OK(WriteAll(pipe_fds[1], "piped", "pipe"));
  ::close(pipe_fds[1]);
  Result<Fd> piped = OpenForWriting(dir / "piped", O_RDWR | O_CREAT, 0600);
  // The write end has to be closed by now: a pipe reports the end of its content only once no
  // writer is left.
  ASSERT_OK(CopyAll(read_end.get(), piped.value.get(), "pipe", "piped"));
  EXPECT_EQ(ReadFile(dir / "piped"), "piped");

  // A full device: the write error is reported, naming the file.
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full) {
    EXPECT_EQ(WriteAll(full.get(), "x", "/dev/full").text(),
              "write /dev/full: No space left on device");
    // CopyAll starts at the current position; a fresh descriptor stands at 0, so there is content
    // whose write can fail.
    Result<Fd> again = OpenForReading(dir / "big");
    EXPECT_EQ(CopyAll(again.value.get(), full.get(), "big", "/dev/full").text(),
              "write /dev/full: No space left on device");
  }

  // Positional writes and reads.
  ASSERT_OK(WriteAll(to.value.get(), "AB", "copy", 1));
  char two[4] = {};
  // The write at offset 1 replaced bytes 1 and 2 and left the 'a' at 0, hence "aAB".
  IoCount read = ReadFullyAt(to.value.get(), std::span<char>(two, 3), 0, "copy");
  EXPECT_EQ(read.n, 3u);
  EXPECT_EQ(std::string(two, 3), "aAB");
  // Asks for four bytes from two before the end: the count is 2, and reaching the end is no error.
  IoCount past = ReadFullyAt(to.value.get(), std::span<char>(two, 4), big.size() - 2, "copy");
  EXPECT_EQ(past.n, 2u);
  EXPECT_OK(past.err);
}

TEST(CreatePrivateFileTest, IsOwnerOnlyAndNeverReusesAName) {
  ScratchDir dir;
  // With no bits masked, the 0600 seen below can only come from the call itself.
  const mode_t old_mask = ::umask(0);
  Result<Fd> fd = CreatePrivateFile(dir / "secret");
  ::umask(old_mask);
  ASSERT_OK(fd);
  EXPECT_EQ(ModeOf(dir / "secret"), 0600u);
  EXPECT_FALSE(CreatePrivateFile(dir / "secret").ok());
  // The link's target does not exist, so a create that followed the link would succeed and make
  // "elsewhere".
  fs::create_symlink(dir / "elsewhere", dir / "dangling");
  EXPECT_FALSE(CreatePrivateFile(dir / "dangling").ok());
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// The names in a folder, to see that no temporary file is left behind.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator gives entries in no set order; sorting lets the tests compare with fixed
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The new content is the owner's alone until it is in place, never reaches a descriptor held on
// the old file, and leaves nothing behind when dropped; a file with the longest name a folder
// allows is replaced as well.
TEST(ReplacementTest, IsPrivateUntilInPlaceAndNeverReachesTheOldFile) {
  ScratchDir dir;
  Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const mode_t old_mask = ::umask(022);
  // A temporary name adds to the file's own name, so for a name of NAME_MAX characters it has to
  // be cut to fit.
  for (const std::string& name : {std::string("f"), std::string(NAME_MAX, 'n')}) {
    SCOPED_TRACE(name.size());
    WriteFile(dir / name, "old");
    ASSERT_EQ(::chmod((dir / name).c_str(), 0644), 0);
    // Opened before the replacement, so it stays on the old file after the rename gives the name
    // to the new one.
    Fd held(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat old {};
    ASSERT_EQ(::fstat(held.get(), &old), 0);
    {
      // The block ends without a Commit, so the destructor has to remove the temporary file,
      // content and all.
      auto dropped = Replacement::Begin(folder.get(), name, "dropped");
      ASSERT_OK(dropped);
      ASSERT_OK(WriteAll(dropped.value.fd(), "dropped", "dropped"));
    }
    EXPECT_EQ(ReadFile(dir / name), "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});

    auto replacement = Replacement::Begin(folder.get(), name, "new");
    ASSERT_OK(replacement);
    struct stat temp {};
    ASSERT_EQ(::fstat(replacement.value.fd(), &temp), 0);
    EXPECT_EQ(temp.st_mode & 07777, 0600u);
    ASSERT_OK(WriteAll(replacement.value.fd(), "new", "new"));
    // 0644 within the cap 0640 gives 0640, which differs from both the old mode and the temporary
    // 0600, so a mode left unchanged cannot pass.
    ASSERT_OK(replacement.value.Commit(&old, 0640, /*synced=*/true));
    EXPECT_EQ(ReadFile(dir / name), "new");
    EXPECT_EQ(ModeOf(dir / name), 0640u);
    char buffer[8] = {};
    EXPECT_EQ(::pread(held.get(), buffer, sizeof buffer, 0), 3);
    EXPECT_STREQ(buffer, "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
    fs::remove(dir / name);
  }
  // A new file gets the cap less the umask; a path from the working directory works too.
  auto fresh = Replacement::Begin(AT_FDCWD, dir / "fresh", "fresh");
  ASSERT_OK(fresh);
  // This Commit reads the process's umask, so 022 must still be set here: 0666 less 022 is 0644.
  ASSERT_OK(fresh.value.Commit(nullptr, 0666, /*synced=*/false));
  ::umask(old_mask);
  EXPECT_EQ(ModeOf(dir / "fresh"), 0644u);
  // A failed rename (a folder in the way) removes the temporary file.
  fs::create_directory(dir / "folder");
  auto blocked = Replacement::Begin(folder.get(), "folder", "folder");
  ASSERT_OK(blocked);
  EXPECT_EQ(blocked.value.Commit(nullptr, 0600, false).text(),
            "save folder: rename: Is a directory");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder", "fresh"}));
}

TEST(RemoveStaleTemporariesTest, RemovesTheTemporaryFilesOfTheFilesAskedFor) {
  ScratchDir dir;
  const std::string long_name(NAME_MAX, 'n');
  // The dot, ".tmp-" and the 16 digits take 1 + 5 + 16 = 22 characters, so the cut name brings the
  // whole to exactly NAME_MAX.
  const std::string long_temp = "." + long_name.substr(0, NAME_MAX - 22) + ".tmp-0123456789abcdef";
  for (const std::string& name :
       {std::string(".a.log.tmp-0123456789abcdef"), std::string(".b.conf.tmp-0123456789abcdef"),
        std::string(".a.log.tmp-0123456789ABCDEF"), std::string("a.log.tmp-0123456789abcdef"),
        long_temp}) {
    WriteFile(dir / name, "");
  }
  Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The filter is given the name of the saved file, not of the temporary one, which ends in digits
  // and would never match ".conf".
  RemoveStaleTemporariesAt(folder.get(), [](std::string_view of) { return of.ends_with(".conf"); });
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{".a.log.tmp-0123456789ABCDEF", ".a.log.tmp-0123456789abcdef",
                                      long_temp, "a.log.tmp-0123456789abcdef"}));
  RemoveStaleTemporaries(dir / long_name);
  RemoveStaleTemporariesAt(folder.get());
  // The two names left do not have the form of a temporary file: one has capital hex digits, the
  // other no leading dot.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{".a.log.tmp-0123456789ABCDEF",
                                                         "a.log.tmp-0123456789abcdef"}));
}

}  // namespace
}  // namespace platform
