#!/bin/sh
# The service guest's first process: the drivers that the kernel package
# holds as modules, then systemd, as on a board that boots Debian. The host's
# shell comes up as a unit of its own (zelt-console.service).
. /zelt/guest.sh
load_usb_serial /zelt/modules "/zelt/busybox insmod"
/zelt/busybox insmod /zelt/modules/e1000.ko || echo "@@ no module e1000"
exec /lib/systemd/systemd
