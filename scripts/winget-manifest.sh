#!/usr/bin/env bash
# Writes the winget manifests of a release, ready to submit to the
# community repository, from data/windows/winget/:
#   winget-manifest.sh INSTALLER URL [OUT]
# INSTALLER is the built Zelt-VERSION-win64.exe, URL where the release
# publishes it; the manifests go to OUT/manifests/z/Zelt/Zelt/VERSION
# (OUT: build-windows).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 INSTALLER URL [OUT]" >&2
  exit 2
fi
installer=$1 url=$2 out=${3:-build-windows}
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -nE 's/^project\(Zelt VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
copyright=$(grep -m1 '^Copyright ' "$root/LICENSE")
case $url in
  https://*) ;;
  *) echo "$0: the installer's URL must be https: $url" >&2; exit 2 ;;
esac
case $url in
  *'"'* | *'\'* | *[[:space:]]*) echo "$0: the URL holds a quote, a backslash or a space: $url" >&2; exit 2 ;;
esac
sha=$(sha256sum "$installer" | cut -d' ' -f1 | tr a-f A-F)
dir=$out/manifests/z/Zelt/Zelt/$version
mkdir -p "$dir"
for template in "$root"/data/windows/winget/*.yaml; do
  # The templates' own comments are for this repository only.
  grep -v '^#' "$template" |
    sed -e "s|@VERSION@|$version|g" -e "s|@URL@|$url|g" -e "s|@SHA256@|$sha|g" -e "s|@COPYRIGHT@|$copyright|g" \
    >"$dir/$(basename "$template")"
done
echo "$dir"
