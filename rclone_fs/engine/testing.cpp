#include "rclone_fs/engine/testing.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace rclone_fs::engine::testing {

ScratchDir::ScratchDir() {
  std::string base = platform::settings::Get("TMPDIR", "/tmp");
  if (base.empty()) base = "/tmp";
  std::string templ = base + "/velmora-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
