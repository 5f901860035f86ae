#!/usr/bin/env bash
# Generates sample version-2.0 and 2.2 installations in a temporary folder, migrates them with
# ambrel and corvith, and shows what the tools wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

show() {
  local root=$1
  for table in conns tasks settings; do
    echo "--- velmorad.db: $table"
    sqlite3 -header -column "$root/velmorad.db" "SELECT * FROM $table LIMIT 12"
  done
  echo "--- rclone.conf"
  cat "$root/rclone.conf"
  echo
  for token in "$root"/baidut-*.conf; do
    echo "--- $(basename "$token")"
    cat "$token"
  done
}

migrate() {
  local tool=$1 version=$2 root="$work/$2"
  key=$("$bin/make_fixture" "$root" "$version" 8 12 4 256)
  echo "=== $tool on a sample version-$version installation ($root)"
  # Under `set -e` a bare failing call would end the script before its status is shown.
  local status=0
  VELMORA_DEVICE_KEY_FILE=$key "$bin/$tool" -appRoot "$root" || status=$?
  echo "exit status: $status"
  [ "$status" -eq 0 ] || return "$status"
  show "$root"
  if [ -d "$root/log" ]; then
    echo "--- log"
    ls "$root/log"
  fi
  echo
}

migrate ambrel 2.0
migrate corvith 2.2
