#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when they are missing, and
# the S3-compatible server of the tests (s3rver, from npm) into build/npm, never globally.
# util-linux brings setpriv, which the mount wrapper runs.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libsqlite3-dev libsqlitecpp-dev libssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libfmt-dev libspdlog-dev libicu-dev libgtest-dev libgmock-dev
  sqlite3 rclone fuse3 util-linux ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js with npm is usually there already; Debian's npm brings one when it is not.
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

s3rver_version=3.7.1
s3rver_prefix=build/npm
if ! "$s3rver_prefix/node_modules/.bin/s3rver" --version 2>/dev/null | grep -qx "$s3rver_version"; then
  npm install --prefix "$s3rver_prefix" --no-audit --no-fund --no-save --no-package-lock \
    --loglevel=error "s3rver@$s3rver_version"
fi
