#!/bin/busybox sh
# The first process of the guest of the virtual USB bench: loads the modules, mounts the
# host's root read-only and the results folder over its own path in it, and runs the
# scenario script (kernel parameters bench_script, bench_results) in the host's root.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "guest: $*" >/dev/console; }
while read -r m; do
  insmod "/modules/$m.ko" || say "insmod $m failed"
done </modules/order
opts=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o "$opts,ro" hostroot /host || { say "cannot mount the host's root"; poweroff -f; }
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
mount -t tmpfs tmpfs /host/run
# A writable /tmp, unless the build itself lives below /tmp (a clone made with mktemp):
# then the host's /tmp stays visible and TMPDIR points into /run.
case "$bench_script" in
  /tmp/*) export TMPDIR=/run ;;
  *) mount -t tmpfs tmpfs /host/tmp ;;
esac
mount -t 9p -o "$opts,cache=none" results "/host$bench_results" || { say "cannot mount the results folder"; poweroff -f; }
say "up after $(cut -d' ' -f1 /proc/uptime) s"
chroot /host /bin/bash "$bench_script" "$bench_results" </dev/console >/dev/console 2>&1
say "scenarios ended with $?"
sync
poweroff -f
