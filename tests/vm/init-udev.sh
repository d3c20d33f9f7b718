#!/bin/sh
# The udev guest's first process: a Debian system whose device nodes udev
# makes, with their /dev/serial/by-id names, driven over the console as the
# busybox guest is.
export PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mkdir -p /run/udev /tmp
for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    /zelt/busybox insmod /zelt/modules/$m.ko 2>/dev/null || echo "@@ no module $m"
done
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=30
stty -F /dev/console raw -echo 2>/dev/null
echo "@@ ready $(uname -r)"
while IFS= read -r line; do
    eval "$line"
    echo "@@ done $?"
done </dev/console
/zelt/busybox poweroff -f
