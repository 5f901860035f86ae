#include "rclone_fs/engine/testing.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace rclone_fs::engine::testing {

platform::Result<std::unique_ptr<WebDavServer>> WebDavServer::Start(const std::string& folder,
                                                                    const std::string& user,
                                                                    const std::string& pass) {
  ChildSpec spec;
  spec.argv = {platform::settings::RcloneProgram(),
               "serve",
               "webdav",
               folder,
               "--addr",
               "127.0.0.1:0",
               "--config",
               "/dev/null"};
  spec.env = {"RCLONE_USER=" + user, "RCLONE_PASS=" + pass};
  auto child = Child::Start(spec);
  if (!child.ok()) return child.err;
  constexpr std::string_view kStarted = "WebDav Server started on ";
  auto line = child.value->WaitForLine(
      [&](const std::string& l) { return l.find(kStarted) != std::string::npos; },
      std::chrono::seconds(20));
  if (!line.ok()) return line.err;
  auto server = std::unique_ptr<WebDavServer>(new WebDavServer);
  server->url_ = line.value.substr(line.value.find(kStarted) + kStarted.size());
  server->child_ = std::move(child.value);
  return server;
}

}  // namespace rclone_fs::engine::testing
