#include "rclone_fs/engine/mount.h"

#include <fmt/core.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/settings.h"
#include "rclone_fs/engine/process.h"

namespace rclone_fs::engine {
namespace {

constexpr auto kMountTimeout = std::chrono::seconds(60);

// `rclone mount` runs under a small shell that outlives it. When this process dies the shell gets
// SIGTERM (see process.h) and passes it on; rclone then unmounts, except when its own signal
// handlers race (1.60 ends by the signal about one time in three, leaving a dead mount), so the
// shell, once rclone has ended, lazily unmounts the point. It does so when told to stop, and when
// rclone ended by a signal (killed, or crashed) on a point that was no mount before it started;
// rclone that fails by itself (the point already mounted, say) leaves the point as it found it.
// rclone gets SIGTERM should the shell itself be killed: it must not serve on with no one to
// clean up after it.
// A stop can come before the shell knows rclone's pid, or pass SIGTERM on to its child while that
// is still the shell's own copy and holds the shell's handler, which then loses it; and the shell
// runs its handler between commands, so a stop handled just before a `wait` does not cut that
// wait short. So a stop starts a small loop of its own that waits while the child is that copy
// (its command line is the shell's) and still catches TERM, then sends it SIGTERM once: the copy
// that has let go of the handler ends by it, setpriv too, and rclone catches it or ends. Once is
// all: rclone stops catching signals at the first TERM and runs its exit (the unmount, the cache's
// shutdown), which a second TERM would cut short. The shell waits for rclone, however often the
// stop cuts that wait short and however long its exit takes, before it unmounts.
// $1 is the absolute mount point, $2 "1" when nothing was mounted there before (told by the
// caller from the mount table: a look at the point itself could hold a FUSE mount there busy),
// the rest rclone's command line.
constexpr const char* kSupervisor =
    "mp=$1; ours=$2; shift 2; stop=; child=; stopping=\n"
    "holds_our_trap() {\n"
    "  cmp -s /proc/$child/cmdline /proc/$$/cmdline || return 1\n"
    "  while read -r key mask; do\n"
    "    [ \"$key\" = SigCgt: ] && return $(( (0x${mask#\"${mask%????}\"} & 0x4000) == 0 ))\n"
    "  done < /proc/$child/status\n"
    "  return 1\n"
    "}\n"
    "pass_stop() {\n"
    "  [ -n \"$stopping\" ] && return; stopping=1\n"
    "  (while holds_our_trap; do sleep 0.01; done; kill -TERM $child) 2>/dev/null &\n"
    "}\n"
    "trap 'stop=1; [ -z \"$child\" ] || pass_stop' TERM\n"
    "setpriv --pdeathsig TERM -- \"$@\" & child=$!\n"
    "[ -z \"$stop\" ] || pass_stop\n"
    "wait $child; status=$?\n"
    "while kill -0 $child 2>/dev/null; do wait $child; status=$?; done\n"
    "if [ -n \"$stop\" ] || { [ -n \"$ours\" ] && [ $status -gt 128 ]; }; then\n"
    "  fusermount3 -uz \"$mp\" 2>/dev/null || fusermount -uz \"$mp\" 2>/dev/null\n"
    "fi\n"
    "exit $status\n";

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

MountOptions& Current() {
  static MountOptions opt = DefaultMountOptions();
  return opt;
}

std::string Seconds(std::chrono::nanoseconds d) {
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

// Never raises the log level: verbose logs of the engine carry tokens.
std::vector<std::string> MountArgs(const std::string& remote, const std::string& mountpoint,
                                   const MountOptions& m, const VfsOptions& v) {
  std::vector<std::string> a = {
      platform::settings::RcloneProgram(), "mount", remote, mountpoint, "--log-level", "NOTICE"};
  if (std::string config = ConfigPath(); !config.empty()) {
    a.insert(a.end(), {"--config", config});
  }
  auto flag = [&a](bool on, const char* name) {
    if (on) a.push_back(name);
  };
  flag(m.DebugFUSE, "--debug-fuse");
  flag(m.AllowNonEmpty, "--allow-non-empty");
  flag(m.AllowRoot, "--allow-root");
  flag(m.AllowOther, "--allow-other");
  flag(m.DefaultPermissions, "--default-permissions");
  flag(m.WritebackCache, "--write-back-cache");
  a.push_back("--attr-timeout=" + Seconds(m.AttrTimeout));
  for (const auto& o : m.ExtraOptions) a.insert(a.end(), {"-o", o});
  if (!m.VolumeName.empty()) a.push_back("--volname=" + m.VolumeName);
  a.push_back(fmt::format("--max-read-ahead={}", m.MaxReadAhead));
  flag(v.NoSeek, "--no-seek");
  flag(v.NoChecksum, "--no-checksum");
  flag(v.ReadOnly, "--read-only");
  flag(v.NoModTime, "--no-modtime");
  flag(v.CaseInsensitive, "--vfs-case-insensitive");
  a.push_back("--dir-cache-time=" + Seconds(v.DirCacheTime));
  a.push_back("--poll-interval=" + Seconds(v.PollInterval));
  // rclone reads the umask as a decimal integer (022 is 18), the permissions as octal.
  a.push_back(fmt::format("--umask={}", v.Umask));
  a.push_back(fmt::format("--uid={}", v.UID));
  a.push_back(fmt::format("--gid={}", v.GID));
  a.push_back(fmt::format("--dir-perms={:o}", v.DirPerms));
  a.push_back(fmt::format("--file-perms={:o}", v.FilePerms));
  a.push_back("--vfs-cache-mode=" + v.CacheMode);
  a.push_back("--vfs-cache-max-age=" + Seconds(v.CacheMaxAge));
  if (v.CacheMaxSize >= 0) a.push_back(fmt::format("--vfs-cache-max-size={}", v.CacheMaxSize));
  a.push_back(fmt::format("--vfs-read-chunk-size={}", v.ChunkSize));
  if (v.ChunkSizeLimit >= 0) {
    a.push_back(fmt::format("--vfs-read-chunk-size-limit={}", v.ChunkSizeLimit));
  }
  a.push_back("--vfs-write-wait=" + Seconds(v.WriteWait));
  a.push_back("--vfs-read-wait=" + Seconds(v.ReadWait));
  a.push_back("--vfs-write-back=" + Seconds(v.WriteBack));
  if (v.ReadAhead > 0) a.push_back(fmt::format("--vfs-read-ahead={}", v.ReadAhead));
  return a;
}

std::vector<std::string> MountShellArgs(const std::string& point, bool free,
                                        const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"/bin/sh", "-c", kSupervisor, "velmora-mount", point};
  argv.push_back(free ? "1" : "");
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

namespace {

std::string Absolute(const std::string& path);
bool Listed(const std::string& absolute, std::string_view fstype);

class FuseMount final : public Mounted {
 public:
  explicit FuseMount(std::unique_ptr<Child> child) : child_(std::move(child)) {}
  Error Wait() override { return child_->Wait(); }

 private:
  std::unique_ptr<Child> child_;
};

Result<std::unique_ptr<Mounted>> FuseMountMethod(const FsPtr& fs, const std::string& mountpoint,
                                                 const MountOptions& mopt, const VfsOptions& vopt) {
  ChildSpec spec;
  const std::string point = Absolute(mountpoint);
  spec.argv =
      MountShellArgs(point, !Listed(point, {}), MountArgs(fs->String(), mountpoint, mopt, vopt));
  // The children must outlive our end of their output: what they log after we died must not
  // kill them with SIGPIPE, leaving a dead mount.
  spec.stderr_to_file = true;
  auto child = Child::Start(spec);
  if (!child.ok()) return child.err;
  auto deadline = std::chrono::steady_clock::now() + kMountTimeout;
  while (!CheckMountReady(mountpoint).ok()) {
    if (child.value->WaitFor(std::chrono::milliseconds(10))) {
      Error why = child.value->Wait();
      return why.ok() ? Error::New("rclone mount ended before serving " + mountpoint) : why;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return Error::New("rclone mount did not serve " + mountpoint + " in time");
    }
  }
  return std::unique_ptr<Mounted>(new FuseMount(std::move(child.value)));
}

std::map<std::string, MountFn>& Methods() {
  static std::map<std::string, MountFn> methods = {{"mount", FuseMountMethod}};
  return methods;
}

// Mount points in /proc/self/mountinfo escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) octal = octal && s[i + k] >= '0' && s[i + k] <= '7';
      if (octal) {
        out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The absolute form of a mount point, resolving its parent only: the mount point itself may be
// a FUSE mount that does not answer yet.
std::string Absolute(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(parent.c_str(), resolved) == nullptr) return p;
  std::string dir = resolved;
  return dir == "/" ? "/" + base : dir + "/" + base;
}

// Whether the system's mount table lists a mount at `absolute`; of type `fstype` unless empty.
bool Listed(const std::string& absolute, std::string_view fstype) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    if ((fstype.empty() || type == fstype) && Unescape(point) == absolute) return true;
  }
  return false;
}

}  // namespace

MountOptions DefaultMountOptions() { return MountOptions{}; }

MountOptions CurrentMountOptions() {
  std::lock_guard lock(Mu());
  return Current();
}

void SetCurrentMountOptions(const MountOptions& opt) {
  std::lock_guard lock(Mu());
  Current() = opt;
}

MountFn ResolveMountMethod(const std::string& name) {
  std::lock_guard lock(Mu());
  auto it = Methods().find(name);
  return it == Methods().end() ? MountFn() : it->second;
}

void RegisterMountMethod(const std::string& name, MountFn fn) {
  std::lock_guard lock(Mu());
  Methods()[name] = std::move(fn);
}

void UnregisterMountMethod(const std::string& name) {
  std::lock_guard lock(Mu());
  Methods().erase(name);
}

MountPoint::MountPoint(MountFn method, std::string mountpoint, FsPtr fs, MountOptions mopt,
                       VfsOptions vopt)
    : method_(std::move(method)),
      mountpoint_(std::move(mountpoint)),
      fs_(std::move(fs)),
      mopt_(std::move(mopt)),
      vopt_(std::move(vopt)) {}

Error MountPoint::Mount() {
  auto mounted = method_(fs_, mountpoint_, mopt_, vopt_);
  if (!mounted.ok()) return mounted.err;
  mounted_ = std::move(mounted.value);
  return {};
}

Error MountPoint::Wait() {
  if (!mounted_) return Error::New("not mounted");
  return mounted_->Wait();
}

Error CheckMountReady(const std::string& mountpoint) {
  if (Listed(Absolute(mountpoint), "fuse.rclone")) return {};
  return Error::New(fmt::format("mount not ready: {}", mountpoint));
}

}  // namespace rclone_fs::engine
