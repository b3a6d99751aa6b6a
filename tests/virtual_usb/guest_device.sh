#!/bin/bash
# Sourced by the scripts that run inside the guest of the virtual USB bench (in the
# results folder, with SCENARIOS set): finding the simulated instrument on the guest's
# bus and plugging it in with a scenario.

uptime_ms() { awk '{printf "%d", $1 * 1000}' /proc/uptime; }

# The guest kernel's USB device of the instrument (its sysfs folder), or nothing.
instrument_device() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] && [ "$(cat "$d/idVendor"):$(cat "$d/idProduct")" = "1234:5678" ] && echo "$d" && return
  done
}
wait_for() { # SECONDS COMMAND...: true once COMMAND succeeds
  local until=$(( $(uptime_ms) + $1 * 1000 )); shift
  until "$@"; do
    [ "$(uptime_ms)" -ge $until ] && return 1
    sleep 0.05
  done
}
device_present() { [ -n "$(instrument_device)" ]; }
device_absent() { [ -z "$(instrument_device)" ]; }
device_number() { local d; d=$(instrument_device); [ -n "$d" ] && cat "$d/devnum"; }

# Plugs in the device with a scenario file and waits until the guest kernel has it; false,
# with the reason in plug_error, when it did not come.
plug_request=0
plug_scenario() {
  plug_request=$((plug_request + 1))
  local request=$plug_request
  echo "$request $SCENARIOS/$1" >control/request.tmp && mv control/request.tmp control/request
  wait_for 15 grep -q "^$request " control/reply 2>/dev/null || { plug_error="the simulator did not take $1"; return 1; }
  grep -q "^$request ok" control/reply || { plug_error=$(cat control/reply); return 1; }
  wait_for 15 device_present || { plug_error="the guest kernel did not enumerate the device"; return 1; }
}
