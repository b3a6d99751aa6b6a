#!/bin/bash
# Runs inside the guest of the virtual USB bench (started by bench/record_cpu_usb.sh), with
# the results folder as its argument: kantrel731-record's job of record_cpu_vs_sigrok.sh
# (DURATION s at 1 kHz into csv, one channel, flight recorder on), PAIRS times on the
# instrument over the guest's USB stack (kantrel731-sim on its xHCI bus) and on the
# simulated instrument in turn, after one run of each that is not counted. Writes the CPU
# seconds of each run (user + system, the guest's own accounting) to usb.cpu and
# simulated.cpu, the rows of the last csv files to rows, and "done" at the end; a failure
# goes to "failed".
set -u
results=$1
# shellcheck source=/dev/null
. "$results/bench.env"
# shellcheck source=../tests/virtual_usb/guest_device.sh
. "$GUEST_DEVICE"
cd "$results" || exit 1
# The flight recordings go to the guest's memory, not to the shared results folder: the
# job's own writing is measured, not the 9p file system's.
home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

fail() { echo "$*" >failed; echo "bench: $*"; exit 1; }
plug_scenario ramp.ini || fail "$plug_error"

cpu_of() { # NAME ARGS...: one run of the recorder; its CPU seconds are appended to NAME.cpu
  local name=$1; shift
  local TIMEFORMAT='%3U %3S'
  { time "$RECORD" --auto --rate 1 --duration "$DURATION" --format csv -o "$home/$name.csv" "$@" \
      >/dev/null 2>"$name.err"; } 2>"$name.time" || fail "$name ended with an error: $(head -c 300 "$name.err")"
  awk '{ printf "%.3f\n", $1 + $2 }' "$name.time" >>"$name.cpu"
}

# A first run of each, not counted, brings the program and its libraries over the shared
# file system into the guest's memory.
cpu_of usb && cpu_of simulated --simulate && rm -f usb.cpu simulated.cpu
for ((i = 1; i <= PAIRS; i++)); do
  cpu_of usb
  cpu_of simulated --simulate
  echo "bench: pair $i: usb $(tail -n 1 usb.cpu) s, simulated $(tail -n 1 simulated.cpu) s"
done
rows() { grep -v -c -e '^;' -e '^number,' "$home/$1.csv" || true; }
printf "rows_usb %s\nrows_simulated %s\n" "$(rows usb)" "$(rows simulated)" >rows
touch done
