#!/usr/bin/env bash
# The structure the build promises, checked on the sources:
#  - dependencies point downward: an area includes only its own headers and those of the areas
#    below it (model <- config, lang <- links <- transactions, mail <- the three programs, which
#    never include each other's); render/ (the preview's LED drawing) stands on model/ alone and
#    only the three programs use it; history/ (history.sqlite) stands on config/ and every
#    operation above may record in it; service/ (the API tokens and the HTTP API) sits
#    under the command line, which runs the service, and under the window, which runs its health
#    probes and display arbiter only (the pannotar_health library);
#  - render/ draws with QtGui only: no widget, so that the command line and the simulator draw
#    without a display;
#  - ddata.ini's keys belong to config/: no other folder reads or writes the store by key, nor
#    names its Global or Email sections;
#  - the core never waits by turning the event loop or by sleeping: links/, transactions/ and mail/
#    run on signals and timers only, so that a service built on them is never re-entered in the
#    middle of a send. Comments count too: the words stay out of these folders altogether.
#   check_structure.sh SOURCE_DIR
set -euo pipefail
src=$1/src
failures=0

declare -A allowed=(
  [model]="model"
  [config]="model config"
  [lang]="model lang"
  [links]="links"
  [history]="model config history"
  [transactions]="model config lang links history transactions"
  [mail]="model config lang links history transactions mail"
  [render]="model render"
  [sim]="model render sim"
  [service]="model config lang links history transactions mail service"
  [ui]="model config lang links history transactions mail render service ui"
  [cli]="model config lang links history transactions mail render service cli"
)
for area in "${!allowed[@]}"; do
  [ -d "$src/$area" ] || continue
  while IFS=: read -r file line include; do
    target=$(sed -E 's/#include "([a-z_]+)\/.*/\1/' <<<"$include")
    if ! grep -qw "$target" <<<"${allowed[$area]}"; then
      echo "layer: ${file#"$1"/}:$line includes $target/ from $area/" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -rnoE '#include "[a-z_]+/[^"]+"' "$src/$area" || true)
done

# The preview's drawing holds no widget.
while IFS= read -r hit; do
  echo "widget in render/: ${hit#"$1"/}" >&2
  failures=$((failures + 1))
done < <(grep -rnE '#include <(QtWidgets/|QWidget|QApplication|QMainWindow|QLabel|QDialog)' "$src/render" || true)
if grep -q 'Widgets' "$src/render/CMakeLists.txt" 2>/dev/null; then
  echo "render/CMakeLists.txt links Qt Widgets" >&2
  failures=$((failures + 1))
fi

# Store access by key, and the program-wide section names, outside config/.
pattern='(\.|->)(ReadText|ReadInteger|ReadBool|WriteText|WriteInteger|WriteBool|HasKey|DeleteKey|EraseSection|SectionKeys|SectionValues)\(|"(Global|Email)"'
while IFS= read -r hit; do
  echo "key outside config/: ${hit#"$1"/}" >&2
  failures=$((failures + 1))
done < <(grep -rnE "$pattern" "$src" --include='*.cpp' --include='*.h' | grep -v "^$src/config/" || true)

# Nested event loops and sleeps in the core.
pattern='QEventLoop|processEvents|waitFor|\b(WaitFor|WaitUntil|DispatchPending)\(|QThread::(sleep|msleep|usleep)|std::this_thread::sleep|links/wait\.h|"wait\.h"'
for area in links transactions mail; do
  [ -d "$src/$area" ] || continue
  while IFS= read -r hit; do
    echo "wait in the core: ${hit#"$1"/}" >&2
    failures=$((failures + 1))
  done < <(grep -rnE "$pattern" "$src/$area" || true)
done

if [ "$failures" -ne 0 ]; then
  echo "$failures structure problem(s)" >&2
  exit 1
fi
echo "structure: layers, key ownership and a core without nested waits hold"
