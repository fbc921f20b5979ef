#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. Extra arguments go to the program
# (for example --demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
if [ -x build/bin/pannotar ]; then
  # Without a screen Qt would abort with a page about platform plugins; say what to do instead.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run: no graphical display here (DISPLAY is not set). Try build/bin/pannotarctl --help," \
      "or the demo on a virtual screen: xvfb-run -s '-screen 0 1280x1024x24' build/bin/pannotar --demo" >&2
    exit 1
  fi
  exec build/bin/pannotar "$@"
fi
exec build/bin/pannotarctl "${@:-displays}"
