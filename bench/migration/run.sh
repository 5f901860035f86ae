#!/usr/bin/env bash
# Benchmark of the migration tools against the floor of the same work (run by hand):
#   bench/migration/run.sh [2.0|2.1|2.2] [RUNS] [PASSWORDS(1|0)]
# Generates an installation of 1,000 links and 20,000 tasks (with PASSWORDS=1, the default, a
# quarter of them with an encrypted password; for 2.0 also 20,000 log files of 16 KiB), then times
# the tool and the floor in turn on it; each figure is the wall time and the peak resident memory
# of one whole process.
set -euo pipefail
cd "$(dirname "$0")/../.."
version=${1:-2.0}
runs=${2:-5}
passwords=${3:-1}
tool=ambrel
[ "$version" = 2.2 ] && tool=corvith
[ "$version" = 2.1 ] && tool=dunstow
bin=build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
logs=0
[ "$version" = 2.0 ] && logs=20000
key=$("$bin/make_fixture" "$work/app" "$version" 1000 20000 "$logs" 16384 "$passwords")

measure() {
  /usr/bin/time -f "%e s wall, %M KiB peak" "$@" 2>&1 >/dev/null | tail -1
}
for i in $(seq "$runs"); do
  echo "run $i: $tool:  $(VELMORA_DEVICE_KEY_FILE=$key measure "$bin/$tool" -appRoot "$work/app")"
  echo "run $i: floor:   $(measure "$bin/migration_floor" "$work/app")"
done
echo "$tool -h: $(measure "$bin/$tool" -h)"
