// The end of a connection's creation: wait for the pending disk, probe the storage, keep it.
#include <random>

#include "backend/api/conn/model/storage.h"
#include "backend/api/conn/model/store.h"
#include "backend/api/errors.h"
#include "platform/path.h"
#include "platform/slog/slog.h"

namespace api::conn::model {

using platform::Error;
using platform::fs::FileSystemPtr;

std::function<FileSystemPtr(FileSystemPtr)> probeViewForTesting = [](FileSystemPtr fs) {
  return fs;
};

namespace {

constexpr const char* kProbeFile = ".velmorad_permission_probe";

// A cache cap of 0 to 999 ns: a view of its own for the probe, whose listings are practically
// never cached (an equal cap would share a live view). Each thread draws from its own generator.
std::chrono::nanoseconds RandomCacheCap() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::chrono::nanoseconds(std::uniform_int_distribution<int64_t>(0, 999)(generator));
}

Error InvalidConn(const Error& cause) { return Error::Coded(api::InvalidConnCode(), {}, cause); }

// Creates the probe file, writes "1" into it, closes and removes it. Only the removal may fail
// without failing the probe.
Error ProbeByWriting(platform::fs::FileSystem& view, const std::string& root) {
  const std::string path = platform::JoinPath(root, kProbeFile);
  auto file = view.OpenFile(path, platform::fs::kReadWrite | platform::fs::kCreate, 0644);
  if (!file.ok()) return InvalidConn(file.err);
  const auto written = file.value->Write(std::span<const char>("1", 1));
  // An unclosed file is discarded, so a failed probe leaves nothing behind.
  if (written.err || written.n != 1) return InvalidConn(written.err);
  if (Error err = file.value->Close()) return InvalidConn(err);
  if (Error err = view.Remove(path)) {
    platform::slog::Default().Warn(err.text(), {{"pos", "connectionProbe"}});
  }
  return {};
}

// Lists the root folder; the entries are not used.
Error ProbeByListing(platform::fs::FileSystem& view, const std::string& root) {
  auto dir = view.Open(root);
  if (!dir.ok()) return InvalidConn(dir.err);
  auto entries = dir.value->Readdir(-1);
  (void)dir.value->Close();
  if (!entries.ok()) return InvalidConn(entries.err);
  return {};
}

}  // namespace

Error Conn::WaitAuthorized() {
  // The disk of this connection's own remote: the slot holds the latest creation of anyone.
  auto pending = store->PendingCloudDisk(CloudDiskName());
  if (!pending) return api::ErrOperationFaild(Error::New("should create conn first"));
  Error err = [&]() -> Error {
    if (Error failed = pending->IsSuccess()) return api::ErrOperationFaild(failed);
    auto view = Fs(RandomCacheCap());
    if (!view.ok()) return api::ErrOperationFaild(view.err);
    FileSystemPtr probe = probeViewForTesting(view.value);
    const std::string root = RootDir.empty() ? "/" : platform::JoinPath("/", RootDir);
    const bool s3 = Type.rfind("s3", 0) == 0;
    if (Error failed = s3 ? ProbeByWriting(*probe, root) : ProbeByListing(*probe, root)) {
      return failed;
    }
    // The expiry may have come while we waited or probed: a connection without its remote is
    // no connection.
    if (!pending->Save()) {
      return api::ErrOperationFaild(Error::New("the cloud disk expired before it was saved"));
    }
    return {};
  }();
  if (err) FuncDeleteConn(*this);
  return err;
}

}  // namespace api::conn::model
