#!/usr/bin/env bash
# The recorder's CPU beside sigrok-cli's on the same job: ten seconds at 1 kHz into a csv
# file, one channel, on the simulated instrument and on sigrok-cli's demo device.
#
#   kantrel731-record --simulate --auto --rate 1 --duration 10 --format csv -o out.csv
#   kantrel731-record ... --no-flight-recorder
#   sigrok-cli -d demo:analog_channels=1:logic_channels=0 --config samplerate=1k --time 10s -O csv -o out.csv
#
# CPU is user + system time (getrusage of the finished child, through bash's time), which other work on the machine changes far
# less than wall time. The three programs run in turn, PAIRS times, each in a fresh home
# of its own (the flight recording goes to its XDG_DATA_HOME on the same disk as /tmp);
# the figures are the medians, and the ratios those of the medians.
# Targets: ratio_flight_recorder at most 1.5, ratio_no_flight_recorder at most 1.0.
#
# Prints, as its last lines:
#   rows_record <N> rows_sigrok <N>       rows of the last run's csv files, headers left out
#   cpu_s_record <s>                      median, flight recorder on
#   cpu_s_record_no_flight_recorder <s>   median
#   cpu_s_sigrok <s>                      median
#   ratio_flight_recorder <r>
#   ratio_no_flight_recorder <r>
# Usage: bench/record_cpu_vs_sigrok.sh [--short] [--pairs N] [BUILD_DIR]   (default: build, 5 pairs)
# --short: one pair of one second.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=10 pairs=5
while [ $# -gt 0 ]; do
  case $1 in
    --short) duration=1 pairs=1; shift ;;
    --pairs) pairs=$2; shift 2 ;;
    *) break ;;
  esac
done
build=${1:-build}
program="$(realpath -m "$build")/bin/kantrel731-record"
[ -x "$program" ] || { echo "missing $program: build the target kantrel731-record first" >&2; exit 2; }
command -v sigrok-cli >/dev/null || { echo "missing sigrok-cli (script/setup installs it)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpu_of NAME COMMAND...: runs COMMAND in a fresh home $work/NAME, appends its CPU seconds
# to $work/NAME.cpu.
cpu_of() {
  local name=$1; shift
  local home="$work/$name"
  rm -rf "$home" && mkdir -p "$home/.config" "$home/.local/share"
  local TIMEFORMAT='%3U %3S'
  { time (cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$@" >/dev/null 2>"$work/$name.stderr"); } 2>"$work/$name.time" || {
    echo "$name ended with an error:" >&2; cat "$work/$name.stderr" >&2; exit 1; }
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/$name.time" >>"$work/$name.cpu"
}

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

record=("$program" --simulate --auto --rate 1 --duration "$duration" --format csv -o out.csv)
for ((i = 1; i <= pairs; i++)); do
  cpu_of record "${record[@]}"
  cpu_of record_nofr "${record[@]}" --no-flight-recorder
  cpu_of sigrok sigrok-cli -d demo:analog_channels=1:logic_channels=0 --config samplerate=1k \
    --time "${duration}s" -O csv -o out.csv
  echo "pair $i: record $(tail -1 "$work/record.cpu") s, no flight recorder $(tail -1 "$work/record_nofr.cpu") s," \
    "sigrok-cli $(tail -1 "$work/sigrok.cpu") s" >&2
done

rows() { grep -v -c -e '^;' -e '^number,' -e '^V DC' -e '^A0' "$1" || true; }
echo "rows_record $(rows "$work/record/out.csv")"
echo "rows_sigrok $(rows "$work/sigrok/out.csv")"
record_cpu=$(median "$work/record.cpu")
nofr_cpu=$(median "$work/record_nofr.cpu")
sigrok_cpu=$(median "$work/sigrok.cpu")
# A short run of sigrok-cli may show 0.000.
floor=$(awk -v s="$sigrok_cpu" 'BEGIN { print (s < 0.001) ? 0.001 : s }')
echo "cpu_s_record $record_cpu"
echo "cpu_s_record_no_flight_recorder $nofr_cpu"
echo "cpu_s_sigrok $sigrok_cpu"
awk -v r="$record_cpu" -v s="$floor" 'BEGIN { printf "ratio_flight_recorder %.2f\n", r / s }'
awk -v r="$nofr_cpu" -v s="$floor" 'BEGIN { printf "ratio_no_flight_recorder %.2f\n", r / s }'
