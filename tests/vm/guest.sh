# What both guests' first processes share, sourced by each: the USB serial
# drivers, and the shell that the host drives over the console.

# Loads the FTDI driver and what it stands on, from the folder $1, with the
# insmod command $2.
load_usb_serial() {
    for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
        $2 "$1/$m.ko" 2>/dev/null || echo "@@ no module $m"
    done
}

# Runs each line from the host in this shell, so that its background runs
# stay its jobs; "@@ done RC" closes each. "@@ ready" opens the session.
serve_console() {
    stty -F /dev/console raw -echo 2>/dev/null
    echo "@@ ready $(uname -r)"
    while IFS= read -r line; do
        eval "$line"
        echo "@@ done $?"
    done </dev/console
}
