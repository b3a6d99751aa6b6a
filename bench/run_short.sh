#!/usr/bin/env bash
# Runs one benchmark in its short mode, as ctest does, and checks its figures: the
# program must end with exit code 0 and print, as lines "<name> <number>", every figure
# named here with a finite value above zero (one named with --may-be-zero: zero or more;
# with --any-sign: any finite value, for a difference of two figures). The values
# themselves are not judged: a short run on a busy machine measures nothing.
#
#   bench/run_short.sh [--may-be-zero NAME]... [--any-sign NAME]... FIGURE... -- PROGRAM [ARG]...
#
# The program runs in a temporary folder of its own (the working directory, HOME, the XDG
# folders and TMPDIR), removed afterwards, so that it never reaches the real home.
set -euo pipefail

positive=() may_be_zero=() any_sign=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case $1 in
    --may-be-zero) may_be_zero+=("$2"); shift 2 ;;
    --any-sign) any_sign+=("$2"); shift 2 ;;
    *) positive+=("$1"); shift ;;
  esac
done
[ $# -ge 2 ] || { echo "usage: $0 [--may-be-zero NAME]... [--any-sign NAME]... FIGURE... -- PROGRAM [ARG]..." >&2; exit 2; }
shift

root=$(mktemp -d "${TMPDIR:-/tmp}/kantrel731-bench-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home/.config" "$root/home/.local/share" "$root/home/.cache" "$root/run" "$root/tmp" "$root/work"
chmod 700 "$root/run"
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_DATA_HOME="$root/home/.local/share" \
  XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp"
cd "$root/work"

status=0
"$@" >"$root/figures" || status=$?
cat "$root/figures"
if [ "$status" -ne 0 ]; then
  echo "the benchmark ended with exit code $status" >&2
  exit 1
fi

# check NAME KIND: the last line of that name holds a number of the kind.
check() {
  awk -v name="$1" -v kind="$2" '
    $1 == name { value = $2; seen = 1 }
    END {
      if (!seen) { print "no figure " name; exit 1 }
      if (value !~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/) { print name " is no number: " value; exit 1 }
      if (kind == "positive" && value + 0 <= 0) { print name " is not above zero: " value; exit 1 }
      if (kind == "may-be-zero" && value + 0 < 0) { print name " is below zero: " value; exit 1 }
    }' "$root/figures"
}
failed=0
for name in "${positive[@]}"; do check "$name" positive >&2 || failed=1; done
for name in "${may_be_zero[@]}"; do check "$name" may-be-zero >&2 || failed=1; done
for name in "${any_sign[@]}"; do check "$name" any-sign >&2 || failed=1; done
exit "$failed"
