#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. Extra arguments go to the program
# (for example --demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
if [ -x build/bin/pannotar ]; then
  exec build/bin/pannotar "$@"
fi
exec build/bin/pannotarctl "${@:-displays}"
