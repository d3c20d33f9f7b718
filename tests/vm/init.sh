#!/bin/busybox sh
# The guest's first process: the kernel's serial drivers, a few users, and
# a shell that the host drives over the console, one line at a time.
/bin/busybox --install -s /bin
export PATH=/bin:/zelt/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /run
for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    insmod /lib/modules/$m.ko 2>/dev/null || echo "@@ no module $m"
done
# Serial ports belong to the dialout group (in /etc/group), as on a desktop
# system: devtmpfs makes the nodes root's: each is given to dialout as udev would.
(while :; do for d in /dev/ttyS1 /dev/ttyUSB*; do
    [ -c "$d" ] && chgrp dialout "$d" && chmod 0660 "$d"; done; sleep 0.05; done) &
stty -F /dev/console raw -echo 2>/dev/null
echo "@@ ready $(uname -r)"
# Each line from the host is run in this shell, so that its background
# runs stay its jobs; "@@ done RC" closes each.
while IFS= read -r line; do
    eval "$line"
    echo "@@ done $?"
done </dev/console
poweroff -f
