/*
 * Implements the handles behind open files and folders: one reads a stored file in ranges with
 * read-ahead, one collects writes in a local staging file and sends it to the remote on Close, and
 * one pages through a folder listing. The factory functions at the end create them. A write handle
 * goes through a fixed order: stage a file, copy in the old content if it is to be kept, register
 * the write with the Vfs, then on Close store the file if it is dirty and discard the stage.
 * Handles do not lock their own offset, buffer or flags, so calls on one handle must not overlap.
 */
#include "rclone_fs/engine/handles.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "platform/file.h"
#include "platform/settings.h"

namespace rclone_fs::engine {

// What of a VFS only its handles use.
class VfsForHandles {
 public:
  using OpenWrite = Vfs::OpenWrite;
  using OpenWritePtr = Vfs::OpenWritePtr;

  static Result<NodePtr> Lookup(Vfs& vfs, const std::string& path) {
    return vfs.Lookup(path, false);
  }
  static void ForgetParent(Vfs& vfs, const std::string& path) { vfs.ForgetParent(path); }
  static OpenWritePtr OpenWriting(Vfs& vfs, const std::string& path, bool created) {
    return vfs.OpenWriting(path, created);
  }
  static std::string PathOf(Vfs& vfs, const OpenWrite& w) { return vfs.PathOf(w); }
  static void SetPendingSize(Vfs& vfs, const OpenWrite& w, int64_t size) {
    vfs.SetPendingSize(w, size);
  }
  static void ClosedWriting(Vfs& vfs, const OpenWritePtr& w) { vfs.ClosedWriting(w); }
};

namespace {

using platform::fs::Eof;
using platform::fs::FileInformationPtr;
using platform::fs::IoResult;

// A read that jumps starts again at 1 MiB; reads that follow one another double the range up to 32
// MiB, that is 1, 2, 4, 8, 16, 32, 32.
constexpr int64_t kFirstChunk = 1 << 20;
constexpr int64_t kMaxChunk = 32 << 20;

// The folder for staged writes: one per process under $TMPDIR (or /tmp), removed at exit.
struct StageDir {
  std::string path;
  Error err;
};

// The folder is made once, on the first call, and a failure is remembered too: later opens for
// writing then get the same error without another try. The object is never freed, so the exit
// handler can still read the path.
const StageDir& Stage() {
  static const StageDir* stage = [] {
    auto* s = new StageDir;
    std::string base = platform::settings::Get("TMPDIR", "/tmp");
    if (base.empty()) base = "/tmp";
    std::string templ = base + "/velmora-vfs-XXXXXX";
    // mkdtemp replaces the X's in place, so `templ` holds the real path afterwards.
    if (mkdtemp(templ.data()) == nullptr) {
      s->err = Error::FromErrno("cannot make the staging folder in " + base, errno);
    } else {
      s->path = templ;
      // rmdir removes only an empty folder; a staged file still there at exit keeps it in place.
      std::atexit([] { rmdir(Stage().path.c_str()); });
    }
    return s;
  }();
  return *stage;
}

// An unknown `whence` maps to base -1 and is refused, and so is a seek from the end when the size
// is unknown (-1). With size 100, offset -10 from the end gives 90 and -101 is refused. Positions
// past the end are allowed.
Result<int64_t> SeekTo(int64_t current, int64_t size, int64_t offset, int whence) {
  int64_t base = whence == platform::fs::kSeekStart     ? 0
                 : whence == platform::fs::kSeekCurrent ? current
                 : whence == platform::fs::kSeekEnd     ? size
                                                        : -1;
  if (base < 0 || base + offset < 0) return InvalidSeek();
  return base + offset;
}

// Reads through one buffer, plus at most one range being fetched in the background. The size is
// taken once at opening and bounds all later reads; a negative size means unknown, and then the
// end is found by an empty reply.
class ReadHandle final : public Handle {
 public:
  ReadHandle(std::shared_ptr<Vfs> vfs, NodePtr node)
      : vfs_(std::move(vfs)), node_(std::move(node)), size_(node_->Size()) {}
  // The background fetch uses this object, so it must have finished before the members are
  // destroyed.
  ~ReadHandle() override { DropAhead(); }

  Error Close() override {
    if (closed_) return Closed();
    closed_ = true;
    DropAhead();
    buf_.clear();
    return {};
  }
  std::string Name() const override { return node_->Path(); }

  IoResult Read(std::span<char> p) override {
    IoResult r = ReadAt(p, offset_);
    offset_ += r.n;
    if (r.n > 0 && r.err == Eof()) r.err = {};  // the end shows on the next call
    return r;
  }

  // Fills `p` from as many buffered ranges as it takes. A short count comes with Eof() or with the
  // error of the failed fetch, and `r.n` still counts the bytes copied before it. An empty `p`
  // gives 0 and no error.
  IoResult ReadAt(std::span<char> p, int64_t off) override {
    if (closed_) return {0, Closed()};
    if (off < 0) return {0, InvalidSeek()};
    IoResult r;
    while (static_cast<size_t>(r.n) < p.size()) {
      int64_t pos = off + r.n;
      if (size_ >= 0 && pos >= size_) break;
      if (Error err = Fill(pos); !err.ok()) {
        r.err = err;
        return r;
      }
      // Bytes left in the buffer from `pos` on: a buffer of 2097152 bytes starting at 1048576,
      // read at 2000000, has 1145728 left.
      int64_t avail = buf_start_ + static_cast<int64_t>(buf_.size()) - pos;
      if (avail <= 0) break;  // the remote had less than it said
      size_t n = std::min<size_t>(static_cast<size_t>(avail), p.size() - r.n);
      std::memcpy(p.data() + r.n, buf_.data() + (pos - buf_start_), n);
      r.n += static_cast<int64_t>(n);
    }
    if (static_cast<size_t>(r.n) < p.size()) r.err = Eof();
    return r;
  }

  Result<std::vector<FileInformationPtr>> Readdir(int) override { return NotDirectory(); }
  Result<std::vector<std::string>> Readdirnames(int) override { return NotDirectory(); }

  Result<int64_t> Seek(int64_t offset, int whence) override {
    if (closed_) return Closed();
    auto to = SeekTo(offset_, size_, offset, whence);
    if (to.ok()) offset_ = to.value;
    return to;
  }

  Result<FileInformationPtr> Stat() override {
    if (closed_) return Closed();
    return FileInformationPtr(node_);
  }
  Error Sync() override { return {}; }
  Error Truncate(int64_t) override { return BadDescriptor(); }
  IoResult Write(std::span<const char>) override { return {0, BadDescriptor()}; }
  IoResult WriteAt(std::span<const char>, int64_t) override { return {0, BadDescriptor()}; }
  IoResult WriteString(std::string_view) override { return {0, BadDescriptor()}; }
  Error Chmod(uint32_t) override { return NotImplemented(); }
  Error Chown(int, int) override { return NotImplemented(); }
  NodePtr Node() const override { return node_; }

 private:
  using Chunk = std::pair<std::string, Error>;

  // Runs on the background thread as well, so it must not touch the buffer, the offset or the
  // chunk size, which the reading thread changes meanwhile.
  Chunk Fetch(int64_t start, int64_t length) const {
    Chunk c;
    c.second = vfs_->Fs()->ReadRange(Context(), node_->Path(), start, length, &c.first);
    return c;
  }

  // Waits for a running fetch, since it cannot be cancelled, and throws its result away.
  void DropAhead() {
    if (ahead_.valid()) ahead_.wait();
    ahead_ = {};
  }

  // Makes the buffer hold the byte at `pos` (or leaves it empty at the end of the file). Reads
  // that follow one another fetch growing ranges, the next one in the background.
  Error Fill(int64_t pos) {
    // Reading from the start: the first call fetches 0 to 1 MiB and starts 1 to 3 MiB in the
    // background; the call at 1 MiB takes that range and starts 3 to 7 MiB. A jump to 50 MiB drops
    // the pending range, fetches 1 MiB there, and starts no read-ahead until the next read
    // continues from its end.
    int64_t end = buf_start_ + static_cast<int64_t>(buf_.size());
    if (pos >= buf_start_ && pos < end) return {};
    bool sequential = !buf_.empty() && pos == end;
    Chunk c;
    if (ahead_.valid() && ahead_start_ == pos) {
      // Waits if the fetch is still running. It also leaves `ahead_` invalid, so the same range is
      // not used twice.
      c = ahead_.get();
    } else {
      DropAhead();
      chunk_ = sequential ? std::min(chunk_ * 2, kMaxChunk) : kFirstChunk;
      c = Fetch(pos, chunk_);
      // A read at 0 counts as the start of a sequential run, although nothing came before it.
      sequential = sequential || pos == 0;
    }
    // The old buffer stays in place on failure, so a repeated read at `pos` asks the remote again.
    if (!c.second.ok()) return c.second;
    buf_ = std::move(c.first);
    buf_start_ = pos;
    // Counts the bytes received, not those asked for, so a short reply leaves no gap before the
    // next range.
    int64_t next = pos + static_cast<int64_t>(buf_.size());
    // With a known size, no request is made at or past the end of the file.
    if (sequential && !buf_.empty() && (size_ < 0 || next < size_)) {
      chunk_ = std::min(chunk_ * 2, kMaxChunk);
      ahead_start_ = next;
      ahead_ =
          std::async(std::launch::async, [this, next, len = chunk_] { return Fetch(next, len); });
    }
    return {};
  }

  std::shared_ptr<Vfs> vfs_;
  NodePtr node_;
  int64_t size_;
  int64_t offset_ = 0;
  bool closed_ = false;
  std::string buf_;
  int64_t buf_start_ = 0;
  int64_t chunk_ = kFirstChunk;
  std::future<Chunk> ahead_;
  int64_t ahead_start_ = -1;
};

// Collects writes in a local staging file; the remote sees nothing before Close. `node_` is the
// file as it was found and may be null, and `write_` is this handle's registration with the Vfs.
class WriteHandle final : public Handle {
 public:
  static Result<HandlePtr> Open(std::shared_ptr<Vfs> vfs, const std::string& path, int flags,
                                NodePtr existing) {
    const StageDir& stage = Stage();
    if (!stage.err.ok()) return stage.err;
    // Shared by the whole process, so two handles never stage under the same name.
    static std::atomic<uint64_t> counter = 0;
    std::string name = fmt::format("w{}", counter.fetch_add(1));
    std::string full = stage.path + "/" + name;
    auto staged = platform::CreatePrivateFile(full);
    if (!staged.ok()) return Error::New("cannot stage " + path + ": " + staged.err.text());
    // From here the handle owns the descriptor and the staged file, and an early return cleans
    // both up through the destructor.
    auto h = std::shared_ptr<WriteHandle>(
        new WriteHandle(vfs, path, flags, existing, staged.value.release(), name));
    bool truncate = (flags & platform::fs::kTruncate) != 0;
    // The old content is needed only if the file exists and is not truncated. An unknown size (-1)
    // also counts as content.
    if (existing != nullptr && !truncate && existing->Size() != 0) {
      if (Error err = h->Download(existing->Size()); !err.ok()) return err;
    }
    // A new or truncated file is dirty from the start, so Close stores it even when nothing was
    // written. Downloading does not set the flag: a file opened and left unchanged is not sent
    // back.
    h->dirty_ = existing == nullptr || truncate;
    // Registered only after the download, so a failed open never leaves a pending write behind.
    h->write_ = VfsForHandles::OpenWriting(*vfs, path, existing == nullptr);
    if (existing == nullptr) {
      auto node = VfsForHandles::Lookup(*vfs, path);
      if (node.ok()) h->node_ = node.value;
    }
    if ((flags & platform::fs::kAppend) != 0) h->offset_ = h->StagedSize();
    return HandlePtr(h);
  }

  // A handle dropped without Close loses its changes; nothing is sent to the remote.
  ~WriteHandle() override {
    if (!closed_) Discard();
  }

  Error Close() override {
    if (closed_) return Closed();
    // Set before storing, so Close has one try: if the transfer fails, the error is returned, the
    // staged content is discarded and a second call gets Closed().
    closed_ = true;
    Error err;
    if (dirty_) {
      // Stored where the file is now (a rename may have moved it), and shown by the view as new
      // until the folder's listing can show it.
      std::lock_guard storing(write_->storing);
      // Read under `storing` and used under it, so whoever changes the path while holding that
      // lock cannot do so between this line and the end of the transfer.
      const std::string path = VfsForHandles::PathOf(*vfs_, *write_);
      err = vfs_->Fs()->PutLocalFile(Context(), Stage().path, name_, path);
      VfsForHandles::ForgetParent(*vfs_, path);
      VfsForHandles::ClosedWriting(*vfs_, write_);
    }
    Discard();
    return err;
  }
  std::string Name() const override { return VfsForHandles::PathOf(*vfs_, *write_); }

  IoResult Read(std::span<char> p) override {
    IoResult r = ReadAt(p, offset_);
    offset_ += r.n;
    if (r.n > 0 && r.err == Eof()) r.err = {};
    return r;
  }

  // Reads the staging file, so it returns what this handle has written but not yet stored.
  IoResult ReadAt(std::span<char> p, int64_t off) override {
    if (closed_) return {0, Closed()};
    if ((flags_ & platform::fs::kAccessMode) == platform::fs::kWriteOnly) {
      return {0, BadDescriptor()};
    }
    platform::IoCount read = platform::ReadFullyAt(fd_, p, off, path_);
    IoResult r{static_cast<int64_t>(read.n), read.err};
    if (r.err.ok() && read.n < p.size()) r.err = Eof();
    return r;
  }

  Result<std::vector<FileInformationPtr>> Readdir(int) override { return NotDirectory(); }
  Result<std::vector<std::string>> Readdirnames(int) override { return NotDirectory(); }

  Result<int64_t> Seek(int64_t offset, int whence) override {
    if (closed_) return Closed();
    auto to = SeekTo(offset_, StagedSize(), offset, whence);
    if (to.ok()) offset_ = to.value;
    return to;
  }

  Result<FileInformationPtr> Stat() override {
    if (closed_) return Closed();
    // Built afresh, because `node_` does not follow the staged size. Without a node the time is
    // now and the mode 0666.
    Entry e;
    e.path = VfsForHandles::PathOf(*vfs_, *write_);
    e.size = StagedSize();
    e.mod_time = node_ ? node_->ModTime() : platform::Time::Now();
    uint32_t mode = node_ ? node_->Mode() : 0666;
    return FileInformationPtr(
        std::make_shared<engine::Node>(e.path, e, mode, node_ ? node_->DirEntry() : nullptr));
  }

  Error Sync() override { return {}; }  // the content goes to the remote on Close

  Error Truncate(int64_t size) override {
    if (closed_) return Closed();
    if (!Writable()) return BadDescriptor();
    // Growing the file fills it with zeros. The offset does not move, so a later Write beyond a
    // shortened end leaves a gap of zeros.
    if (ftruncate(fd_, size) != 0) return Error::FromErrno("truncate " + path_, errno);
    Touched();
    return {};
  }

  IoResult Write(std::span<const char> p) override {
    // Looked up again for each write, so appending stays right after a Truncate or a WriteAt.
    // WriteAt itself ignores the append flag and writes at `off`.
    if ((flags_ & platform::fs::kAppend) != 0) offset_ = StagedSize();
    IoResult r = WriteAt(p, offset_);
    offset_ += r.n;
    return r;
  }

  IoResult WriteAt(std::span<const char> p, int64_t off) override {
    if (closed_) return {0, Closed()};
    if (!Writable()) return {0, BadDescriptor()};
    platform::IoCount written = platform::WriteFullyAt(fd_, p, off, path_);
    IoResult r{static_cast<int64_t>(written.n), written.err};
    // A partial write changes the file even if it ends in an error, so it marks the handle dirty;
    // a write of zero bytes does not.
    if (r.n > 0) Touched();
    return r;
  }

  IoResult WriteString(std::string_view s) override { return Write({s.data(), s.size()}); }
  Error Chmod(uint32_t) override { return NotImplemented(); }
  Error Chown(int, int) override { return NotImplemented(); }
  NodePtr Node() const override { return node_; }

 private:
  WriteHandle(std::shared_ptr<Vfs> vfs, std::string path, int flags, NodePtr existing, int fd,
              std::string name)
      : vfs_(std::move(vfs)),
        path_(std::move(path)),
        flags_(flags),
        node_(std::move(existing)),
        fd_(fd),
        name_(std::move(name)) {}

  // The create flag permits writing even when the access mode is read-only.
  bool Writable() const {
    return (flags_ & platform::fs::kAccessMode) != platform::fs::kReadOnly ||
           (flags_ & platform::fs::kCreate) != 0;
  }

  int64_t StagedSize() const {
    struct stat st {};
    return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }

  // Has to follow every change of the staged content: it makes Close store the file and gives the
  // Vfs the new size.
  void Touched() {
    dirty_ = true;
    VfsForHandles::SetPendingSize(*vfs_, *write_, StagedSize());
  }

  // Copies the stored content into the staging file, for writes that keep it. It stops at
  // `size` when that is known: some remotes refuse a read at the end of a file (404) rather than
  // give nothing. Of a size not known (-1), such a refusal after whole pieces is the end.
  Error Download(int64_t size) {
    constexpr int64_t kPiece = 32 << 20;
    for (int64_t off = 0; size < 0 || off < size; off += kPiece) {
      // The last piece is cut to the size: 70 MiB is read as 32, 32 and 6 MiB.
      const int64_t want = size < 0 ? kPiece : std::min(kPiece, size - off);
      std::string piece;
      Error err = vfs_->Fs()->ReadRange(Context(), path_, off, want, &piece);
      if (!err.ok()) return size < 0 && off > 0 ? Error() : err;
      if (Error err = platform::WriteAll(fd_, piece, "stage of " + path_, off)) return err;
      if (static_cast<int64_t>(piece.size()) < want) break;  // the end, or a file that shrank
    }
    return {};
  }

  // Runs once per handle, from Close or from the destructor. After a successful store the staged
  // file is already gone, and the result of unlink is ignored. `write_` is null when opening
  // failed early.
  void Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink((Stage().path + "/" + name_).c_str());
    if (write_) VfsForHandles::ClosedWriting(*vfs_, write_);
  }

  std::shared_ptr<Vfs> vfs_;
  std::string path_;  // where it was opened
  int flags_;
  NodePtr node_;
  int fd_;
  std::string name_;
  VfsForHandles::OpenWritePtr write_;  // null while opening
  int64_t offset_ = 0;
  bool dirty_ = false;
  bool closed_ = false;
};

// Pages through a snapshot of the folder taken on the first read, so later changes do not shift
// the position. Only a seek to the start takes a new one.
class DirHandle final : public Handle {
 public:
  DirHandle(std::shared_ptr<Vfs> vfs, NodePtr node)
      : vfs_(std::move(vfs)), node_(std::move(node)) {}

  Error Close() override {
    if (closed_) return Closed();
    closed_ = true;
    return {};
  }
  std::string Name() const override { return node_->Path(); }
  IoResult Read(std::span<char>) override { return {0, IsDirectory()}; }
  IoResult ReadAt(std::span<char>, int64_t) override { return {0, IsDirectory()}; }

  Result<std::vector<FileInformationPtr>> Readdir(int count) override {
    auto nodes = Next(count);
    // An error with no entries is returned alone; otherwise the entries and the error travel
    // together in `out`.
    if (!nodes.ok() && nodes.value.empty()) return nodes.err;
    Result<std::vector<FileInformationPtr>> out;
    for (auto& n : nodes.value) out.value.push_back(std::move(n));
    out.err = nodes.err;
    return out;
  }

  Result<std::vector<std::string>> Readdirnames(int count) override {
    auto nodes = Next(count);
    Result<std::vector<std::string>> out;
    for (auto& n : nodes.value) out.value.push_back(n->Name());
    out.err = nodes.err;
    return out;
  }

  Result<int64_t> Seek(int64_t offset, int whence) override {
    if (offset == 0 && whence == platform::fs::kSeekStart) {
      // Dropping the snapshot makes the next read list the folder again.
      entries_.reset();
      next_ = 0;
      return int64_t{0};
    }
    return InvalidSeek();
  }

  Result<FileInformationPtr> Stat() override {
    if (closed_) return Closed();
    return FileInformationPtr(node_);
  }
  Error Sync() override { return {}; }
  Error Truncate(int64_t) override { return IsDirectory(); }
  IoResult Write(std::span<const char>) override { return {0, IsDirectory()}; }
  IoResult WriteAt(std::span<const char>, int64_t) override { return {0, IsDirectory()}; }
  IoResult WriteString(std::string_view) override { return {0, IsDirectory()}; }
  Error Chmod(uint32_t) override { return NotImplemented(); }
  Error Chown(int, int) override { return NotImplemented(); }
  NodePtr Node() const override { return node_; }

 private:
  // The next `count` entries (all that are left when count <= 0); Eof() when count > 0 and none
  // is left. The folder is listed on the first call.
  Result<std::vector<NodePtr>> Next(int count) {
    if (closed_) return Closed();
    if (!entries_) {
      auto listed = vfs_->ReadDir(node_->Path());
      // `entries_` stays unset on failure, so the next call lists again.
      if (!listed.ok()) return listed.err;
      entries_ = std::move(listed.value);
    }
    // `next_` never passes the size, so this cannot wrap. With 5 entries and `next_` at 3, a count
    // of 4 returns 2, and the next such call returns none with Eof(). A count of 0 at the end
    // gives an empty result and no error.
    size_t left = entries_->size() - next_;
    size_t n = count <= 0 ? left : std::min(left, static_cast<size_t>(count));
    Result<std::vector<NodePtr>> out;
    out.value.assign(entries_->begin() + static_cast<ptrdiff_t>(next_),
                     entries_->begin() + static_cast<ptrdiff_t>(next_ + n));
    next_ += n;
    if (count > 0 && n == 0) out.err = Eof();
    return out;
  }

  std::shared_ptr<Vfs> vfs_;
  NodePtr node_;
  std::optional<std::vector<NodePtr>> entries_;
  size_t next_ = 0;
  bool closed_ = false;
};

}  // namespace

// `node` must not be null, since the constructor asks it for the size. No content is requested
// until the first read.
Result<HandlePtr> NewReadHandle(std::shared_ptr<Vfs> vfs, NodePtr node) {
  return HandlePtr(std::make_shared<ReadHandle>(std::move(vfs), std::move(node)));
}

// A null `existing` means that the file is new.
Result<HandlePtr> NewWriteHandle(std::shared_ptr<Vfs> vfs, const std::string& path, int flags,
                                 NodePtr existing) {
  return WriteHandle::Open(std::move(vfs), path, flags, std::move(existing));
}

// The folder is not listed here, so a folder that cannot be listed shows its error on the first
// read.
Result<HandlePtr> NewDirHandle(std::shared_ptr<Vfs> vfs, NodePtr node) {
  return HandlePtr(std::make_shared<DirHandle>(std::move(vfs), std::move(node)));
}

}  // namespace rclone_fs::engine
