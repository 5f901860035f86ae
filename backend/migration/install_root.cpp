#include "backend/migration/install_root.h"

#include "backend/config/config.h"
#include "platform/path.h"

namespace migration {

std::string InstallRoot::Join(std::string_view relative) const {
  return platform::JoinPath(root_, relative);
}

// With root "/opt/v" this gives "/opt/v/velmorad.db"; with an empty root it stays "velmorad.db".
std::string InstallRoot::Database() const { return Join(config::DB_PATH); }

std::string InstallRoot::EngineConfig() const { return Join(config::RCLONE_CONFIG_PATH); }

}  // namespace migration
