#!/bin/bash
# The scenarios of the virtual USB bench, run inside the guest (in the host's root, shared
# read-only) with the results folder as the argument. bench.env in that folder names the
# recorder (RECORD) and the scenario folder (SCENARIOS). For each scenario the script
# plugs in the simulated device with that scenario, runs kantrel731-record and writes
# "PASS name" or "FAIL name: why" into verdicts; the outputs stay beside it.
set -u
results=$1
# shellcheck source=/dev/null
. "$results/bench.env"
export HOME=$results/home XDG_CONFIG_HOME=$results/home/.config XDG_DATA_HOME=$results/home/.local/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
cd "$results" || exit 1
failures=()

say() { echo "bench: $*"; }
verdict() { # NAME: PASS when no failure was noted since the scenario began
  if [ ${#failures[@]} -eq 0 ]; then
    echo "PASS $1" >>verdicts
  else
    printf 'FAIL %s: %s\n' "$1" "${failures[*]}" >>verdicts
  fi
  say "$(tail -n 1 verdicts)"
  failures=()
}
fault() { failures+=("$*;"); }
# shellcheck source=guest_device.sh
. "$(dirname "$0")/guest_device.sh"
plug() { plug_scenario "$1" || { fault "$plug_error"; return 1; }; }

record() { # NAME ARGS...: runs the recorder, output NAME.jsonl, exit code in $rc
  local name=$1; shift
  "$RECORD" --format jsonl --out "$name.jsonl" --no-flight-recorder "$@" 2>"$name.err"
  rc=$?
  say "$name: exit $rc, $(grep -c '"type":"dataset"' "$name.jsonl" 2>/dev/null) data sets"
}
expect_rc() { [ "$rc" -eq "$1" ] || fault "exit $rc, expected $1 ($(tr '\n' ' ' <"$2.err" | cut -c1-300))"; }
datasets() { grep -c '"type":"dataset"' "$1.jsonl" 2>/dev/null || echo 0; }
# Every data set 1 ms after the one before, and the sawtooth of the scenarios rising by
# 1 N from one to the next, give or take the rounding of the values (a lost frame is a
# jump of 11 N; the saw drops by 1000 N once a second).
# Prints what is wrong, and the number of jumps as "gaps N".
continuity() {
  awk -F'"timestamp":"|","value":|,"min"' '/"type":"dataset"/ {
      split(substr($2, 12, 12), t, /[:.]/); ms = ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]; v = $3 + 0
      if (n > 0) {
        if (ms - lastMs != 1) { bad++; if (bad < 4) printf "data set %d is %d ms after the one before; ", n + 1, ms - lastMs }
        d = v - lastV
        if (!(d > 0.3 && d < 2.5) && d > -900) { gaps++; if (gaps < 4) printf "value jumps by %.1f at data set %d; ", d, n + 1 }
      }
      n++; lastMs = ms; lastV = v }
    END { printf "gaps %d", gaps + 0 }' "$1.jsonl"
}
expect_continuous() {
  local c; c=$(continuity "$1")
  [ "$c" = "gaps 0" ] || fault "$c"
}

say "guest kernel $(uname -r), up $(cut -d' ' -f1 /proc/uptime) s"

# The instrument found by its interface GUID (no USB ID is set anywhere), on the guest's
# xHCI bus: the kernel enumerated it and the recorder lists it at the kernel's port path.
if plug ramp.ini; then
  dev=$(instrument_device)
  say "the instrument is $(readlink -f "$dev"), speed $(cat "$dev/speed") Mbit/s"
  "$RECORD" --list --format jsonl >list.jsonl 2>list.err
  rc=$?
  expect_rc 0 list
  port=$(basename "$dev")
  grep -q "\"$port\"" list.jsonl || fault "the list does not name the kernel's port $port: $(cat list.jsonl)"
  grep -q '"usb_id":"1234:5678"' list.jsonl || fault "the list does not give the USB ID: $(cat list.jsonl)"
  grep -q '"serial":"VU-0042"' list.jsonl || fault "the list does not give the USB serial: $(cat list.jsonl)"
  [ -d "$dev/$port:1.0" ] && [ "$(cat "$dev/$port:1.0/bNumEndpoints")" = 03 ] ||
    fault "the kernel does not show interface 0 with three endpoints"
  for ep in 01 81 82; do
    [ "$(cat "$dev/$port:1.0/ep_$ep/type" 2>/dev/null)" = Bulk ] || fault "endpoint $ep is not bulk in the kernel"
  done
fi
verdict found-by-guid

# The readout: identity and calibration as the scenario gives them.
if [ -n "$(instrument_device)" ]; then
  record readout --single
  expect_rc 0 readout
  for field in '"device_serial":"VU-0042"' '"sensor_serial":"S-VU-7"' '"firmware":"Tensolog VU 2.0"' \
               '"calibration":\[\[0,0\],\[400,401\],\[1000,1003\]\]'; do
    grep -q "$field" readout.jsonl || fault "the run line lacks $field: $(head -n 1 readout.jsonl | cut -c1-400)"
  done
fi
verdict readout

# 10 s of automatic recording at 1 ms: 10000 data sets, each 1 ms after the one before,
# no frame lost.
if [ -n "$(instrument_device)" ]; then
  start=$(uptime_ms)
  record auto-10s --auto --rate 1 --duration 10
  say "auto-10s took $(( $(uptime_ms) - start )) ms of the guest's time"
  expect_rc 0 auto-10s
  n=$(datasets auto-10s)
  [ "$n" -ge 10000 ] && [ "$n" -le 10001 ] || fault "$n data sets, expected 10000"
  expect_continuous auto-10s
fi
verdict auto-10s-at-1ms

# A device that is busy: another process holds interface 0 (a recorder that runs), so a
# second one cannot open it (exit 3) and the first records on undisturbed.
if [ -n "$(instrument_device)" ]; then
  # Long enough to outlast the second start, which takes seconds under emulation.
  "$RECORD" --format jsonl --out busy-holder.jsonl --no-flight-recorder --auto --rate 1 --duration 15 \
    2>busy-holder.err &
  holder=$!
  # The holder has the device open (and claims interface 0 right after), and measures.
  holds_device() { ls -l "/proc/$holder/fd" 2>/dev/null | grep -q /dev/bus/usb; }
  wait_for 15 holds_device || fault "the first recorder did not open the device"
  sleep 1
  record busy --single
  kill -0 "$holder" 2>/dev/null || fault "the first recorder had ended before the second one tried"
  expect_rc 3 busy
  wait $holder
  rc=$?
  expect_rc 0 busy-holder
  expect_continuous busy-holder
fi
verdict device-busy

# The instrument is removed during a read: the recorder ends with exit 4 and writes what
# it recorded. It comes back at replugAtMs as a new device: a new run records from it.
if plug unplug.ini; then
  before=$(device_number)
  record removed --auto --rate 1 --duration 10
  expect_rc 4 removed
  n=$(datasets removed)
  [ "$n" -gt 1000 ] || fault "only $n data sets were written before the removal"
  expect_continuous removed
  wait_for 15 device_present || fault "the device did not come back"
  after=$(device_number)
  [ -n "$after" ] && [ "$after" != "$before" ] || fault "the device came back with the same address ($before)"
  record replugged --auto --rate 1 --duration 2
  expect_rc 0 replugged
  expect_continuous replugged
fi
verdict removal-and-replug

# Faults on the bus, each as the umockdev tests expect it of the program:
#   NAME SCENARIO EXIT what else
fault_case() {
  local name=$1 scenario=$2 code=$3
  plug "$scenario" || { verdict "$name"; return; }
  record "$name" --auto --rate 1 --duration 4
  expect_rc "$code" "$name"
  case $name in
    answer-pipe-stall|long-packet) expect_continuous "$name"
      [ "$(datasets "$name")" -ge 4000 ] || fault "$(datasets "$name") data sets, expected 4000" ;;
    short-packet)
      c=$(continuity "$name")
      echo "$c" | grep -Eq '^value jumps by 1[01]\.[0-9] at data set [0-9]+; gaps 1$' ||
        fault "expected the short frame dropped, one gap of 10 ms in the saw: $c" ;;
    *) [ "$(datasets "$name")" -gt 500 ] || fault "what was recorded before the fault is not written" ;;
  esac
  verdict "$name"
}
fault_case answer-pipe-stall r1-halt.ini 0
fault_case frame-pipe-stall r2-halt.ini 4
fault_case long-packet r2-long.ini 0
fault_case short-packet r2-short.ini 0
fault_case babble r2-babble.ini 4
fault_case frame-read-never-completes r2-never.ini 4
# The command pipe halts from the first command: the start-up readout fails.
if plug s1-halt.ini; then
  record command-pipe-stall --single
  expect_rc 4 command-pipe-stall
fi
verdict command-pipe-stall

say "done, up $(cut -d' ' -f1 /proc/uptime) s"
touch done
