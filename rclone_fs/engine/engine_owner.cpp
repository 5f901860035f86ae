// Test helper: a process that owns an engine child, and a mount when asked, until it is killed or
// told to exit.
//
//   engine_owner CONFIG REPORT [REMOTE MOUNTPOINT] [exit]
//
// Starts the engine on CONFIG (and mounts REMOTE on MOUNTPOINT), writes the engine child's pid to
// REPORT once all is ready, then sleeps; with "exit" it leaves at once through exit(0) instead.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/mount.h"

using namespace rclone_fs::engine;

namespace {

[[noreturn]] void Fail(const std::string& what, const Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.text().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string report = argv[2];
  if (Error err = SetConfigPath(argv[1]); !err.ok()) Fail("config", err);
  if (auto sections = ConfigListSections(); !sections.ok()) Fail("engine", sections.err);
  std::unique_ptr<Mounted> mounted;
  if (argc >= 5) {
    auto fs = NewFs(Context(), argv[3]);
    if (!fs.ok()) Fail("open", fs.err);
    auto m =
        ResolveMountMethod("mount")(fs.value, argv[4], CurrentMountOptions(), CurrentVfsOptions());
    if (!m.ok()) Fail("mount", m.err);
    mounted = std::move(m.value);
  }
  // Written whole under another name, then renamed: the reader never sees half of it.
  const std::string partial = report + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr || std::fprintf(out, "%d\n", static_cast<int>(ChildPid())) < 0 ||
      std::fclose(out) != 0 || std::rename(partial.c_str(), report.c_str()) != 0) {
    return 1;
  }
  if (argc >= 6 && std::string(argv[5]) == "exit") std::exit(0);
  while (true) pause();
}
