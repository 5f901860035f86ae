#!/usr/bin/env bash
# Benchmark of the migration tools against the floor of the same work (run by hand):
#   bench/migration/run.sh [2.0|2.1|2.2] [RUNS] [PASSWORDS(1|0)] [SIZE(large|medium|baidu)]
# Generates an installation, then times the tool and the floor in turn on it; each figure is the
# wall time and the peak resident memory of one whole process. SIZE:
#   large (the default): 1,000 links and 20,000 tasks (for 2.0 also 20,000 log files of 16 KiB);
#   medium: 200 links and 5,000 tasks (for 2.0 also 5,000 log files of 16 KiB);
#   baidu: 300 Baidu links alone, no task and no log: the cost of the token files.
# With PASSWORDS=1, the default, a quarter of the tasks have an encrypted password. With
# OTHER=<build folder> in the environment, the tool of that build (another commit's, say) is
# timed as well, in turn with this one on the same installation.
set -euo pipefail
cd "$(dirname "$0")/../.."
version=${1:-2.0}
runs=${2:-5}
passwords=${3:-1}
size=${4:-large}
tool=ambrel
[ "$version" = 2.2 ] && tool=corvith
[ "$version" = 2.1 ] && tool=dunstow
bin=build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
case "$size" in
  large) links=1000 tasks=20000 logs=20000 baidu_only=0 ;;
  medium) links=200 tasks=5000 logs=5000 baidu_only=0 ;;
  baidu) links=300 tasks=0 logs=0 baidu_only=1 ;;
  *) echo "unknown size: $size" >&2; exit 2 ;;
esac
[ "$version" = 2.0 ] || logs=0
key=$("$bin/make_fixture" "$work/app" "$version" "$links" "$tasks" "$logs" 16384 "$passwords" \
  "$baidu_only")

measure() {
  /usr/bin/time -f "%e s wall, %M KiB peak" "$@" 2>&1 >/dev/null | tail -1
}
for i in $(seq "$runs"); do
  echo "run $i: $tool:  $(VELMORA_DEVICE_KEY_FILE=$key measure "$bin/$tool" -appRoot "$work/app")"
  if [ -n "${OTHER:-}" ]; then
    echo "run $i: other:   $(VELMORA_DEVICE_KEY_FILE=$key measure "$OTHER/bin/$tool" -appRoot "$work/app")"
  fi
  echo "run $i: floor:   $(measure "$bin/migration_floor" "$work/app")"
done
echo "$tool -h: $(measure "$bin/$tool" -h)"
