// Test support for code over the engine: scratch folders, configuration files, and a WebDAV server
// (`rclone serve webdav`) and an S3 server (s3rver) on loopback.
#pragma once

#include <memory>
#include <string>

#include "rclone_fs/engine/process.h"
#include "tests/support/scratch.h"

namespace rclone_fs::engine::testing {

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Whether FUSE mounts can work here: a /dev/fuse that opens and a fusermount program. When not,
// `why` says what is missing.
bool FuseWorks(std::string* why);

// `rclone serve webdav` of a local folder on 127.0.0.1 with an ephemeral port, a user name and a
// password (handed over by environment). Ends with the object.
class WebDavServer {
 public:
  static platform::Result<std::unique_ptr<WebDavServer>> Start(const std::string& folder,
                                                               const std::string& user,
                                                               const std::string& pass);
  const std::string& url() const { return url_; }
  pid_t pid() const { return child_->pid(); }

 private:
  std::unique_ptr<Child> child_;
  std::string url_;
};

// s3rver on 127.0.0.1 with an ephemeral port and one bucket, `bucket`, kept in `folder`. Its only
// credentials are the access key "S3RVER" with the same secret. Ends with the object.
class S3Server {
 public:
  // Whether the program is there; when not, `why` says so. `make test` installs it, so there
  // (VELMORA_REQUIRE_S3RVER=1) its absence is a fault of the run that the caller reports.
  static bool Installed(std::string* why, bool* required);
  static platform::Result<std::unique_ptr<S3Server>> Start(const std::string& folder,
                                                           const std::string& bucket);
  const std::string& endpoint() const { return endpoint_; }

 private:
  std::unique_ptr<Child> child_;
  std::string endpoint_;
};

// Stops the process `pid` (SIGSTOP) and returns once each of its threads is stopped: the signal
// only takes effect later, and until then the process may still answer. False when that did not
// happen within 20 seconds.
bool StopAndWait(pid_t pid);

// Whether the process `pid` has ended: no such process, or one that only waits to be reaped (by
// whoever adopted it).
bool Gone(pid_t pid);

// Waits up to 20 seconds until no process `pid` is left, not even one that waits to be reaped;
// true once it is gone.
bool Reaped(pid_t pid);

}  // namespace rclone_fs::engine::testing
