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
. /zelt/guest.sh
load_usb_serial /zelt/modules "/zelt/busybox insmod"
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=30
serve_console
/zelt/busybox poweroff -f
