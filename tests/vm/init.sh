#!/bin/busybox sh
# The guest's first process: the kernel's serial drivers, a few users, and
# a shell that the host drives over the console, one line at a time.
/bin/busybox --install -s /bin
export PATH=/bin:/zelt/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /run
. /zelt/guest.sh
load_usb_serial /lib/modules insmod
# Serial ports belong to the dialout group (in /etc/group), as on a desktop
# system: devtmpfs makes the nodes root's: each is given to dialout as udev would.
(while :; do for d in /dev/ttyS1 /dev/ttyUSB*; do
    [ -c "$d" ] && chgrp dialout "$d" && chmod 0660 "$d"; done; sleep 0.05; done) &
serve_console
poweroff -f
