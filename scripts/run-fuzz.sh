#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each one for a bounded time, all at
# once. A crash, a sanitizer report, a broken property or a slow input fails the script; the
# input is kept under build-fuzz/artifacts.
#   FUZZ_SECONDS  time per target (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d tests/fuzz ] || exit 0

seconds=${FUZZ_SECONDS:-30}
targets=(ini_fuzz token_file_fuzz flags_fuzz v2time_fuzz)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "${JOBS:-8}" --target fuzz_targets

# Absolute paths: a target may change its working folder.
top=$PWD
mkdir -p build-fuzz/artifacts build-fuzz/tmp
# Scratch files of the targets stay in the build tree, also those of a target that crashed.
export TMPDIR=$top/build-fuzz/tmp
pids=()
for t in "${targets[@]}"; do
  # New inputs go to the corpus in the build tree; the seeds in the repository stay as they are.
  mkdir -p "build-fuzz/corpus/$t"
  dict=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="$top/tests/fuzz/$t.dict")
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$top/build-fuzz/artifacts/$t-" \
    "$top/build-fuzz/corpus/$t" "$top/tests/fuzz/seeds/$t" >"build-fuzz/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $t: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$t.log" |
      grep -o '[0-9]*$') runs)"
  else
    failed=1
    echo "fuzz $t: FAILED (log build-fuzz/$t.log)"
    tail -n 40 "build-fuzz/$t.log"
  fi
done
exit $failed
