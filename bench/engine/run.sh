#!/usr/bin/env bash
# Side-by-side timings of the store's transfers and listings against rclone's own command line on
# the same local remote. Usage: bench/engine/run.sh [BUILD_DIR] (default: build). Needs rclone.
set -euo pipefail
build=${1:-build}
bench=$(realpath "$build/bench/engine/engine_bench")
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/remote/many" "$work/local"
printf '[bench]\ntype = alias\nremote = %s\n' "$work/remote" > "$work/rclone.conf"
head -c $((256 << 20)) /dev/urandom > "$work/local/big.bin"
cp "$work/local/big.bin" "$work/remote/big.bin"
for i in $(seq 1 10000); do : > "$work/remote/many/f$i"; done
conf="$work/rclone.conf"

seconds() {  # nanoseconds -> seconds with three decimals, in shell arithmetic only
  printf '%d.%03d' $(($1 / 1000000000)) $(($1 % 1000000000 / 1000000))
}

timeit() {  # label, command...: the best and the median wall time of 5 runs
  local label=$1; shift
  local times=()
  for _ in 1 2 3 4 5; do
    local s e
    s=$(date +%s%N); "$@" > /dev/null 2>&1; e=$(date +%s%N)
    times+=($((e - s)))
  done
  local sorted
  mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
  printf '%-28s best %ss  median %ss\n' "$label" "$(seconds "${sorted[0]}")" "$(seconds "${sorted[2]}")"
}

# Uploads to a new path each run (over a stored file the view first takes its digests).
timeit "upload (store)" sh -c "rm -f '$work/remote/up.bin'; exec '$bench' upload '$conf' bench '$work/local/big.bin' up.bin"
timeit "upload (rclone copyto)" sh -c "rm -f '$work/remote/up2.bin'; exec rclone --config '$conf' copyto '$work/local/big.bin' bench:up2.bin"
timeit "download (store)" "$bench" download "$conf" bench big.bin "$work/local/down.bin"
timeit "download (rclone copyto)" rclone --config "$conf" copyto --ignore-times bench:big.bin "$work/local/down2.bin"
timeit "readdir 10000 (store)" "$bench" readdir "$conf" bench many
timeit "lsjson 10000 (rclone)" rclone --config "$conf" lsjson bench:many
"$bench" stat "$conf" bench big.bin
"$bench" first "$conf"
