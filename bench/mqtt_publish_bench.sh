#!/usr/bin/env bash
# What publishing to an MQTT broker costs and how fast a backlog goes, on a Mosquitto
# broker that the benchmark starts on 127.0.0.1 (never the system's):
#
# 1. A ten-second automatic recording at 1 ms on the simulated instrument, once without
#    and once with --mqtt; the difference of the program's CPU time over the wall time is
#    the publishing's share of one core (target: under 1 %).
# 2. 10,000 data sets recorded while the broker is down (they wait in the recording),
#    then the broker is started and a run of one data set sends them all: its wall time,
#    against the same run without a backlog, is the time to drain 10,000 data sets.
#
# Prints, as its last lines:
#   cpu_percent_without <P>
#   cpu_percent_with_mqtt <P>
#   publishing_cpu_percent_of_core <P>
#   drain_10000_s <seconds>
# Usage: bench/mqtt_publish_bench.sh [--short] [BUILD_DIR]   (default: build)
# --short: recordings of one second and a backlog of 1000 (drain_1000_s)
set -euo pipefail
cd "$(dirname "$0")/.."
duration=10 backlog=10000
if [ "${1:-}" = --short ]; then duration=1 backlog=1000; shift; fi
build=${1:-build}
program="$(realpath -m "$build")/bin/kantrel731-record"
if [ ! -x "$program" ]; then
  echo "missing $program: build the target kantrel731-record first" >&2
  exit 2
fi
command -v mosquitto >/dev/null || { echo "mosquitto is not installed (script/setup)" >&2; exit 2; }

work=$(mktemp -d)
broker_pid=
cleanup() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/data"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
user $(id -un)
CONF
start_broker() {
  mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
  broker_pid=$!
  for _ in $(seq 1 500); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.01
  done
  echo "the broker did not start" >&2; cat "$work/broker.log" >&2; exit 1
}
stop_broker() { kill "$broker_pid"; wait "$broker_pid" 2>/dev/null || true; broker_pid=; }

# Wall, user and system seconds of one run.
TIMEFORMAT='%R %U %S'
timed() {
  local times status=0
  times=$( { time (cd "$work" && "$program" "$@" --quiet --out /dev/null 2>>"$work/stderr"); } 2>&1 ) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "kantrel731-record $* ended with exit code $status:" >&2; cat "$work/stderr" >&2; exit 1
  fi
  echo "$times"
}
percent() { awk -v w="$1" -v u="$2" -v s="$3" 'BEGIN { printf "%.2f", 100 * (u + s) / w }'; }

start_broker
url="mqtt://127.0.0.1:$port"
read -r w0 u0 s0 <<<"$(timed --simulate --auto --rate 1 --duration "$duration")"
read -r w1 u1 s1 <<<"$(timed --simulate --auto --rate 1 --duration "$duration" --mqtt "$url")"
without=$(percent "$w0" "$u0" "$s0")
with=$(percent "$w1" "$u1" "$s1")

# A run of one data set with nothing waiting, then with 10,000 waiting.
read -r wbase _ _ <<<"$(timed --simulate --fast-clock --auto --count 1 --mqtt "$url" --mqtt-drain 120)"
stop_broker
timed --simulate --fast-clock --auto --rate 1 --count "$backlog" --mqtt "$url" --mqtt-drain 0 >/dev/null
start_broker
read -r wdrain _ _ <<<"$(timed --simulate --fast-clock --auto --count 1 --mqtt "$url" --mqtt-drain 120)"
if grep -q "not acknowledged" "$work/stderr" 2>/dev/null && [ "$(grep -c "not acknowledged" "$work/stderr")" -gt 1 ]; then
  echo "the backlog was not drained:" >&2; cat "$work/stderr" >&2; exit 1
fi

echo "cpu_percent_without $without"
echo "cpu_percent_with_mqtt $with"
echo "publishing_cpu_percent_of_core $(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.2f", a - b }')"
echo "drain_${backlog}_s $(awk -v a="$wdrain" -v b="$wbase" 'BEGIN { printf "%.2f", a - b }')"
