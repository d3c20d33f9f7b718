#!/usr/bin/env bash
# Builds the libraries that the Windows cross-build links statically:
# wxWidgets for MSW and libpng from Debian's own source packages, and
# GoogleTest from /usr/src/googletest, all with MinGW-w64 (posix threads).
# They are kept in a cache folder outside the build tree, keyed by their
# versions and by this script, so a later build only checks that they exist.
#
#   tools/windows-deps.sh            prints the prefix they are installed in
#
# ZELT_WINDOWS_CACHE overrides the cache folder (~/.cache/zelt-windows).
set -euo pipefail

WX_UPSTREAM=3.2.2
PNG_UPSTREAM=1.6.39
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}

here=$(cd "$(dirname "$0")" && pwd)
cache=${ZELT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zelt-windows}
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)
gcc_version=$($HOST-g++-posix -dumpfullversion 2>/dev/null || echo none)
key=$( (echo "wx $WX_UPSTREAM png $PNG_UPSTREAM gtest $gtest_version gcc $gcc_version"; cat "$0") |
  sha256sum | cut -c1-12)
prefix=$cache/wx$WX_UPSTREAM-png$PNG_UPSTREAM-$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log() { echo "windows-deps: $*" >&2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelt-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"
start=$(date +%s)

# Debian's source packages, through a sources list of our own, so that the
# system's lists gain no deb-src line.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root)
log "fetching the source packages"
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only wxwidgets3.2 libpng1.6 >&2)

unpack() { # package upstream-version -> prints the unpacked folder
  local orig
  orig=$(ls "$work"/"$1"_"$2"*.orig.tar.* | head -1) || {
    log "Debian's $1 is not upstream $2: update the versions in $0"
    exit 1
  }
  mkdir -p "$work/src-$1"
  tar -xf "$orig" -C "$work/src-$1" --strip-components=1
  echo "$work/src-$1"
}

export CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib

log "building libpng $PNG_UPSTREAM"
png=$(unpack libpng1.6 "$PNG_UPSTREAM")
(cd "$png" && ./configure -q --host=$HOST --prefix="$prefix" --disable-shared --enable-static \
  CPPFLAGS="-I/usr/$HOST/include" LDFLAGS="-L/usr/$HOST/lib" >&2 &&
  make -s -j"$JOBS" >&2 && make -s install >&2)

log "building wxWidgets $WX_UPSTREAM for MSW (about 20 minutes on 2 cores)"
wx=$(unpack wxwidgets3.2 "$WX_UPSTREAM")
mkdir -p "$work/wx-build"
(cd "$work/wx-build" && "$wx/configure" -q --host=$HOST --prefix="$prefix" --with-msw \
  --disable-shared --disable-debug_flag --with-zlib=sys --with-libpng=sys \
  --without-libjpeg --without-libtiff --without-expat --without-liblzma \
  --disable-xrc --disable-webview --disable-mediactrl --disable-aui --disable-propgrid \
  --disable-ribbon --disable-richtext --without-opengl --enable-stc --enable-html \
  CPPFLAGS="-I$prefix/include -I/usr/$HOST/include" LDFLAGS="-L$prefix/lib -L/usr/$HOST/lib" >&2 &&
  make -s -j"$JOBS" >&2 && make -s install >&2)

log "building GoogleTest $gtest_version"
cmake -S /usr/src/googletest -B "$work/gtest-build" -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=$CC -DCMAKE_CXX_COMPILER=$CXX -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=ON >&2
cmake --build "$work/gtest-build" -j"$JOBS" >&2
cmake --install "$work/gtest-build" >&2

touch "$prefix/.complete"
log "done in $(($(date +%s) - start)) s: $prefix"
echo "$prefix"
