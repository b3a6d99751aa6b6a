#!/bin/bash
# Prepares the guest of the virtual USB bench in FOLDER (the build's tests/virtual_usb):
#   FOLDER/kernel/vmlinuz and the modules the guest loads, taken from Debian's kernel package
#     (downloaded once with apt-get download and unpacked, never installed; kept for later runs;
#     KANTREL_GUEST_KERNEL names another folder for it, so that two benches share one download)
#   FOLDER/initramfs.cpio.gz: busybox, the modules in the order of their dependencies, and init
# Usage: prepare_guest.sh FOLDER
set -euo pipefail
folder=$(mkdir -p "$1" && cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
kernel=${KANTREL_GUEST_KERNEL:-$folder/kernel}
# What the guest needs: the USB core and the xHCI controller, virtio over PCI and the 9p
# file system that shares the host's root and the results folder.
wanted=(usbcore xhci-hcd xhci-pci usb-common virtio virtio_ring virtio_pci virtio_pci_modern_dev
        virtio_pci_legacy_dev 9pnet 9pnet_virtio 9p netfs fscache)

fail() { echo "prepare_guest: $*" >&2; exit 1; }

for tool in qemu-system-x86_64 dpkg-deb strings cpio gzip; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run script/setup"
done
[ -x /bin/busybox ] && file -L /bin/busybox | grep -q 'statically linked' ||
  fail "a static busybox is missing (Debian busybox-static): run script/setup"

if [ ! -s "$kernel/vmlinuz" ]; then
  rm -rf "$kernel.new" && mkdir -p "$kernel.new/deb"
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
  [ -n "$package" ] || fail "apt-cache names no kernel package for linux-image-amd64 (run apt-get update)"
  echo "prepare_guest: downloading $package (once; kept in $kernel)"
  (cd "$kernel.new/deb" && apt-get download "$package" >/dev/null 2>"$kernel.new/download.log") ||
    fail "could not download $package: $(tail -n 3 "$kernel.new/download.log")"
  dpkg-deb -x "$kernel.new"/deb/*.deb "$kernel.new/x"
  mkdir -p "$kernel.new/modules"
  for m in "${wanted[@]}"; do
    ko=$(find "$kernel.new/x/lib/modules" -name "$m.ko" -o -name "$m.ko.xz" | head -n 1)
    [ -n "$ko" ] || fail "$package has no module $m"
    case $ko in *.xz) xz -dc "$ko" >"$kernel.new/modules/$m.ko" ;; *) cp "$ko" "$kernel.new/modules/$m.ko" ;; esac
  done
  cp "$kernel.new"/x/boot/vmlinuz-* "$kernel.new/vmlinuz"
  rm -rf "$kernel.new/x" "$kernel.new/deb" "$kernel"
  mv "$kernel.new" "$kernel"
fi

# The modules in an order in which each comes after those it depends on.
order=()
add() {
  local m=$1 dep
  for done in "${order[@]}"; do [ "$done" = "$m" ] && return; done
  [ -f "$kernel/modules/$m.ko" ] || fail "module $m is needed but was not taken from the package"
  for dep in $(strings "$kernel/modules/$m.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do add "$dep"; done
  order+=("$m")
}
for m in "${wanted[@]}"; do add "$m"; done

root=$folder/initramfs
rm -rf "$root" && mkdir -p "$root"/{bin,dev,proc,sys,host,modules}
cp /bin/busybox "$root/bin/busybox"
for m in "${order[@]}"; do cp "$kernel/modules/$m.ko" "$root/modules/"; done
printf '%s\n' "${order[@]}" >"$root/modules/order"
cp "$here/guest_init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$folder/initramfs.cpio.gz.new"
mv "$folder/initramfs.cpio.gz.new" "$folder/initramfs.cpio.gz"
