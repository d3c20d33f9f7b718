#!/usr/bin/env bash
# Runs a command under the German locale, made for it in a private folder
# (no root needed): its numbers have a decimal comma.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/zelt-locale.XXXXXX")
trap 'rm -rf "$dir"' EXIT
if ! localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" 2>/dev/null; then
  echo "with-locale: cannot make de_DE.UTF-8 (is the locales package installed?)" >&2
  exit 1
fi
LOCPATH=$dir LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ZELT_TEST_LOCALE=de_DE.UTF-8 "$@"
