#!/bin/bash
# Boots the guest of the virtual USB bench once and runs the scenario script in it.
#   run_bench.sh FOLDER SIM SCRIPT SECONDS [NAME=VALUE...]
# FOLDER is the build's folder of the bench (the kernel is kept there, or in
# KANTREL_GUEST_KERNEL when another bench shares its download), SIM the
# kantrel731-sim program, SCRIPT the scenario script the guest runs (with the results
# folder as its argument). The results go to FOLDER/run: the guest's console, the
# simulator's log, and what the script writes. QEMU is killed after SECONDS (default 200).
set -euo pipefail
folder=$(mkdir -p "$1" && cd "$1" && pwd) sim=$(realpath "$2") script=$(realpath "$3") limit=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
run=$folder/run

fail() { echo "virtual USB bench: $*" >&2; exit 1; }

command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is missing (Debian qemu-system-x86): run script/setup"
"$here/prepare_guest.sh" "$folder"

rm -rf "$run" && mkdir -p "$run/share/control"
for setting in "$@"; do printf '%s=%q\n' "${setting%%=*}" "${setting#*=}"; done >"$run/share/bench.env"
socket=$run/sim.sock
"$sim" --socket "$socket" --control "$run/share/control" --verbose 2>"$run/sim.log" &
simPid=$!
trap 'kill $simPid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || fail "kantrel731-sim did not listen: $(cat "$run/sim.log")"

# KVM only where it answers; nested KVM has been seen to hang at boot, so TCG is the default.
accel=tcg
[ "${KANTREL_BENCH_KVM:-0}" = 1 ] && [ -w /dev/kvm ] && accel=kvm

start=$(date +%s%N)
set +e
timeout --kill-after=5 "$limit" qemu-system-x86_64 \
  -accel "$accel" -m 768 -smp 1 -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "${KANTREL_GUEST_KERNEL:-$folder/kernel}/vmlinuz" -initrd "$folder/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 loglevel=4 edd=off bench_script=$script bench_results=$run/share" \
  -virtfs local,path=/,mount_tag=hostroot,readonly=on,security_model=none,multidevs=remap \
  -virtfs "local,path=$run/share,mount_tag=results,security_model=none" \
  -device qemu-xhci,id=xhci \
  -chardev "socket,id=usbredir0,path=$socket" \
  -device usb-redir,chardev=usbredir0,bus=xhci.0 \
  </dev/null >"$run/console.log" 2>&1
status=$?
set -e
echo "virtual USB bench: QEMU ran $(( ($(date +%s%N) - start) / 1000000 )) ms, exit $status"
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  fail "QEMU did not end within $limit s; the console: $(tail -n 20 "$run/console.log")"
fi
[ $status -eq 0 ] || fail "QEMU failed (exit $status): $(tail -n 20 "$run/console.log")"
grep -a '^guest:\|^bench:' "$run/console.log" || true
[ -f "$run/share/done" ] || fail "the guest did not run its scenarios; the console: $(tail -n 30 "$run/console.log")"
