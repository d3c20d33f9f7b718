#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: asks apt-get only for what is missing. Run as root (or via sudo).
#   install-deps.sh           what the Linux build and its tests need
#   install-deps.sh windows   what the Windows cross-build, its installer and
#                             its tests under Wine need
#   install-deps.sh vm        what the tests on the kernel's serial drivers,
#                             in a QEMU guest, need
#   install-deps.sh arm64     what the arm64 cross-build and its tests under
#                             qemu-user need (Debian's multiarch)
set -euo pipefail

if [ "${1:-}" = windows ]; then
  packages=(
    cmake make dpkg-dev googletest librsvg2-bin icoutils
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
    wine64 fonts-wine xvfb xauth nsis zip unzip python3-yaml
    libwxbase3.2-1 libpng16-16
  )
elif [ "${1:-}" = arm64 ]; then
  packages=(
    dpkg-dev crossbuild-essential-arm64 qemu-user-static
    libwxgtk3.2-dev:arm64 libavahi-client-dev:arm64 libsystemd-dev:arm64 libgtest-dev:arm64
  )
elif [ "${1:-}" = vm ]; then
  packages=(qemu-system-x86 cpio dpkg-dev debootstrap python3 python3-pyvisa python3-pyvisa-py)
else
packages=(
  build-essential cmake make pkg-config ccache
  libgtest-dev googletest
  libwxgtk3.2-dev
  xvfb xauth xdotool x11-utils openbox
  clang clang-tidy libclang-rt-14-dev
  man-db
  librsvg2-bin
  libsystemd-dev
  dbus-daemon
  python3-pyvisa python3-pyvisa-py
  rpcbind lxi-tools socat iproute2 util-linux
  libavahi-client-dev avahi-daemon avahi-utils
  locales
)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then sudo="sudo"; fi

# The arm64 tests start arm64 programs, which run under qemu-user once the
# kernel knows it as their interpreter: the registration that qemu-user-static
# ships, made as systemd-binfmt makes it at boot where no systemd has.
register_arm64() {
  [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] && return 0
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  grep -v '^#' /usr/lib/binfmt.d/qemu-aarch64.conf | $sudo tee /proc/sys/fs/binfmt_misc/register >/dev/null
}

if [ ${#missing[@]} -eq 0 ]; then
  if [ "${1:-}" = arm64 ]; then register_arm64; fi
  exit 0
fi

if [ "$(id -u)" -ne 0 ] && [ -z "$sudo" ]; then
  echo "install-deps: missing packages (${missing[*]}) and not root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "${1:-}" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ "${1:-}" = arm64 ]; then register_arm64; fi
