#!/usr/bin/env bash
# Each folder of core/ includes only its own headers and those of the layers
# below it (docs/architecture.md); no system header appears outside the
# platform layer. Prints every include that runs back up.
set -uo pipefail
cd "$(dirname "$0")/../core"
layers=(platform files link engine emulator run)
status=0
for i in "${!layers[@]}"; do
  folder=${layers[$i]}
  above=("${layers[@]:$((i + 1))}")
  [ ${#above[@]} -eq 0 ] && continue
  pattern="#include \"($(IFS='|'; echo "${above[*]}"))/"
  if grep -rnE "$pattern" "$folder"; then
    echo "check-layers: $folder includes a layer above it" >&2
    status=1
  fi
done
# The shared basics at the root include no layer at all.
if grep -nE '#include "(platform|files|link|engine|emulator|run)/' ./*.h ./*.cpp; then
  echo "check-layers: a shared header includes a layer" >&2
  status=1
fi
if grep -rnE '#include <(windows\.h|termios\.h|unistd\.h|fcntl\.h|sys/)' --include=*.h --include=*.cpp . ../gui ../tools |
  grep -v '^\./platform/'; then
  echo "check-layers: a system header outside the platform layer" >&2
  status=1
fi
exit $status
