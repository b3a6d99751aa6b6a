#!/usr/bin/env bash
# The recorder's CPU on the real USB path beside the simulated instrument, so that a gain
# measured on the simulator is seen on the way through a kernel's USB stack too. The job
# is record_cpu_vs_sigrok.sh's (10 s at 1 kHz into csv, one channel, flight recorder on),
# run inside the guest of the virtual USB bench (tests/virtual_usb: QEMU, xHCI, the
# instrument played by kantrel731-sim over usbredir), in turn on the USB instrument and
# on --simulate, PAIRS times. The CPU is the guest's own accounting of the recorder
# (user + system): under QEMU's emulation both figures are many times the host's, so
# the ratio is the figure to read. The guest's kernel is the virtual USB tests' (BUILD_DIR/tests/virtual_usb).
#
# Prints, as its last lines:
#   rows_usb <N>                        rows of the last run's csv files
#   rows_simulated <N>
#   cpu_s_usb <s>                       median, the guest's CPU seconds
#   cpu_s_simulated <s>                 median
#   ratio_usb_to_simulated <r>
# Usage: bench/record_cpu_usb.sh [--short] [--pairs N] [BUILD_DIR]   (default: build, 3 pairs)
# --short: one pair of one second.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=10 pairs=3
while [ $# -gt 0 ]; do
  case $1 in
    --short) duration=1 pairs=1; shift ;;
    --pairs) pairs=$2; shift 2 ;;
    *) break ;;
  esac
done
build=$(realpath -m "${1:-build}")
for program in kantrel731-record kantrel731-sim; do
  [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program: build it first" >&2; exit 2; }
done

folder=$build/bench/virtual_usb
# One download of the guest's kernel per build: the virtual USB tests' own.
export KANTREL_GUEST_KERNEL=$build/tests/virtual_usb/kernel
# Boot, the recorder's start-up under emulation and the runs themselves.
limit=$((240 + pairs * duration * 2 * 10))
tests/virtual_usb/run_bench.sh "$folder" "$build/bin/kantrel731-sim" bench/record_cpu_usb_guest.sh "$limit" \
  RECORD="$build/bin/kantrel731-record" SCENARIOS="$PWD/tests/virtual_usb/scenarios" \
  GUEST_DEVICE="$PWD/tests/virtual_usb/guest_device.sh" DURATION="$duration" PAIRS="$pairs" >&2
share=$folder/run/share
[ ! -f "$share/failed" ] || { echo "the guest's runs failed: $(cat "$share/failed")" >&2; exit 1; }

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
usb=$(median "$share/usb.cpu")
simulated=$(median "$share/simulated.cpu")
cat "$share/rows"
echo "cpu_s_usb $usb"
echo "cpu_s_simulated $simulated"
awk -v u="$usb" -v s="$simulated" 'BEGIN { printf "ratio_usb_to_simulated %.2f\n", (s > 0) ? u / s : 0 }'
