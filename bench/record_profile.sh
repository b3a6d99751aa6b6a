#!/usr/bin/env bash
# A profile of the whole recorder over the job of record_cpu_vs_sigrok.sh (ten seconds at
# 1 kHz into csv on the simulated instrument, the flight recorder on): perf record with
# DWARF call graphs over every thread, then the share of each thread and, per thread, the
# functions that take the most (with what they call), and the system calls per thread.
#
#   bench/record_profile.sh [BUILD_DIR] [-- EXTRA RECORDER OPTIONS]   (default: build)
#
# Needs perf and strace. Not run by ctest: a profile is read, not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ "$1" != "--" ]; then build=$1; shift; fi
[ "${1:-}" = "--" ] && shift
program="$(realpath -m "$build")/bin/kantrel731-record"
[ -x "$program" ] || { echo "missing $program" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fresh_home() {
  rm -rf "$work/home" && mkdir -p "$work/home/.config" "$work/home/.local/share"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
}
job=("$program" --simulate --auto --rate 1 --duration 10 --format csv -o "$work/out.csv" "$@")

fresh_home
perf record -q -F 2999 --call-graph dwarf,16384 -o "$work/perf.data" -- "${job[@]}" >/dev/null 2>&1
report() { perf report -i "$work/perf.data" --stdio "$@" 2>/dev/null | grep -v -e '^#' -e '^$' || true; }

echo "== share of the samples per thread"
report --no-children --sort comm -g none
for thread in $(report --no-children --sort comm -g none | awk '$2 != "" { print $2 }'); do
  echo
  echo "== $thread: functions with what they call (children), top 25"
  report --children --comm "$thread" --sort sym -g none | grep -v -e '(inlined)' | cut -c1-160 | head -25 || true
done

fresh_home
strace -f -qq -e trace=futex,write,fdatasync,fsync,clock_nanosleep,poll,ppoll -o "$work/strace" "${job[@]}" \
  >/dev/null 2>&1
echo
echo "== system calls per thread (thread id, count, call) over the run"
sed -e 's/(.*//' -e 's/<\.\.\. \([a-z_]*\) resumed>.*/\1 resumed/' "$work/strace" | grep -v resumed |
  awk '{ print $1, $2 }' | sort | uniq -c | sort -k2,2n -k1,1nr
