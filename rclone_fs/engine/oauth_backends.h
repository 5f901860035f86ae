// The configuration dialogues of the engine's six OAuth backends ("box", "dropbox", "onedrive",
// "pcloud", "drive", "yandex"), as this adapter runs them.
//
// Each dialogue has one step: its output carries the backend's OAuth options, that is its client
// settings (authorisation URL, token URL, redirect URL on the local listener, scopes, and the
// client ID and secret of settings VELMORA_OAUTH_CLIENT_ID_<TYPE> and _SECRET_<TYPE> when set)
// and, for pcloud, an authorisation check that takes the API host from the returned form. The
// registry installs these callbacks when it loads; the store may wrap them.
#pragma once

#include <string>

#include "rclone_fs/engine/registry.h"

namespace rclone_fs::engine {

// The callback of backend `name`, or an empty one for a backend without an OAuth step.
ConfigFunc OAuthBackendConfig(const std::string& name);

// The redirect URL of the local listener: "http://127.0.0.1:PORT/".
std::string OAuthRedirectUrl();

}  // namespace rclone_fs::engine
