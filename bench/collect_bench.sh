#!/usr/bin/env bash
# How fast kantrel731-collect stores data sets, into SQLite and into PostgreSQL, on a
# Mosquitto broker and a PostgreSQL server that the benchmark starts in a folder of its own
# (never the system's).
#
# For each database: the collector subscribes once (its session stays with the broker),
# is stopped, N data sets are published with QoS 1 while it is away (they wait in the
# broker's queue for its session), then the collector is started again and the time until
# the stored mark it publishes for the run says N is measured. The publisher has ended
# before the clock starts: the figure is the collector's storing alone, with the broker
# handing over its backlog. Its peak memory (VmHWM) under that backlog is measured too: the
# collector keeps at most --queue messages; the rest wait in the broker.
#
# Prints, as its last lines:
#   stored_per_s_sqlite <N>
#   collector_peak_kib_sqlite <KiB>
#   collector_cpu_s_sqlite <seconds of CPU the collector used for the N>
#   stored_per_s_postgresql <N>
#   collector_peak_kib_postgresql <KiB>
#   collector_cpu_s_postgresql <seconds>
# On a machine shared with other work the wall-clock rates fall with the load; the CPU
# seconds show what the collector itself costs.
# Usage: bench/collect_bench.sh [BUILD_DIR] [N]   (default: build, 200000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-200000}
collector="$(realpath -m "$build")/bin/kantrel731-collect"
publisher="$(realpath -m "$build")/bin/mqtt_backlog_publisher"
for program in "$collector" "$publisher"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build the targets kantrel731-collect and mqtt_backlog_publisher first" >&2
    exit 2
  fi
done
pgbin=/usr/lib/postgresql/15/bin
for tool in mosquitto mosquitto_sub psql "$pgbin/initdb"; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (script/setup)" >&2; exit 2; }
done

work=$(mktemp -d)
chmod 711 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/data"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The broker: the lab's settings for a backlog (packaging/mosquitto/kantrel731.conf).
port=$(free_port)
cat >"$work/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
max_queued_messages 0
max_queued_bytes 0
max_inflight_messages 0
CONF
mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
pids+=($!)

# PostgreSQL refuses to run as root: as root it runs as nobody.
as_server=()
if [ "$(id -u)" = 0 ]; then as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi
mkdir "$work/pg"
[ "$(id -u)" = 0 ] && chown nobody "$work/pg"
pgport=$(free_port)
"${as_server[@]}" "$pgbin/initdb" -D "$work/pg/data" -U kantrel --auth=trust --no-sync -E UTF8 --locale=C \
  --no-instructions >"$work/initdb.log" 2>&1
# The server as a lab would run it (durable commits), with memory for a busy collector.
"${as_server[@]}" "$pgbin/postgres" -D "$work/pg/data" -k "$work/pg" -p "$pgport" -c listen_addresses= \
  -c shared_buffers=128MB -c wal_buffers=16MB -c max_wal_size=1GB >"$work/postgres.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  psql -h "$work/pg" -p "$pgport" -U kantrel -d postgres -qAtc 'select 1' >/dev/null 2>&1 && break
  sleep 0.1
done
pg_uri="postgresql://kantrel@/postgres?host=$work/pg&port=$pgport"

measure() { # database target
  local name=$1 db=$2 prefix="bench/$1"
  local args=(--mqtt "mqtt://127.0.0.1:$port" --mqtt-topic "$prefix" --client-id "collect-$name" --db "$db" --quiet)
  "$collector" "${args[@]}" 2>"$work/collect-$name.err" &
  local pid=$!
  sleep 1 # subscribed: the session now holds what comes
  kill -TERM "$pid"; wait "$pid" || true
  "$publisher" "$port" "$prefix/B1/datasets" B1 run1 "$count"
  # The end is the collector's own stored mark for the run, read as the broker hands it on:
  # no polling of the database and no program started per look, either of which would take
  # CPU from the collector on a small machine.
  coproc marks { exec mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -t "$prefix/B1/stored/run1"; }
  pids+=("$marks_PID")
  local marks_in=${marks[0]} start end
  start=$(date +%s.%N)
  "$collector" "${args[@]}" 2>>"$work/collect-$name.err" &
  pid=$!
  pids+=("$pid")
  # A backlog that stops moving for a minute (no new mark) ends the benchmark.
  local mark="" stored=false
  while IFS= read -r -t 60 mark <&"$marks_in"; do
    if [[ $mark == *"\"datasets\":$count,"* ]]; then
      stored=true
      break
    fi
  done
  if ! $stored; then
    echo "collect_bench: $name: nothing more stored for 60 s; last mark: ${mark:-none}" >&2
    cat "$work/collect-$name.err" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  kill "$marks_PID" 2>/dev/null || true
  wait "$marks_PID" 2>/dev/null || true
  # The high-water mark of its resident memory over the whole run.
  local peak
  peak=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
  local cpu
  cpu=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$pid/stat")
  kill -TERM "$pid"; wait "$pid" || true
  echo "stored_per_s_$name $(python3 -c "print(round($count / ($end - $start)))")"
  echo "collector_peak_kib_$name $peak"
  echo "collector_cpu_s_$name $cpu"
}

measure sqlite "$work/lab.sqlite"
measure postgresql "$pg_uri"
