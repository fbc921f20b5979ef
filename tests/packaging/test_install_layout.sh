#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user of the installed programs
# gets: the file layout, language files found from share/pannotar, ddata.ini in the user's
# configuration folder and never beside the program, clean manual pages, a valid desktop entry,
# and a Debian package with the same layout under /usr.
#   test_install_layout.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/pannotar bin/pannotarctl bin/pannotar-display-sim \
         share/pannotar/default.lng share/pannotar/deutsch.lng \
         share/applications/pannotar.desktop share/icons/hicolor/scalable/apps/pannotar.svg \
         share/man/man1/pannotar.1 share/man/man1/pannotarctl.1 \
         share/man/man1/pannotar-display-sim.1 lib/systemd/user/pannotar-relay.service; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
if compgen -G "$prefix/bin/*.lng" >/dev/null; then fail "language files in bin/"; fi

# The installed tool, run as whoever runs the tests (root in CI), with a home of its own.
home=$work/home
mkdir -p "$home"
run() { env -u XDG_CONFIG_HOME HOME="$home" "$prefix/bin/pannotarctl" "$@"; }
run displays >/dev/null || fail "pannotarctl displays on a new configuration"
[ -e "$prefix/bin/ddata.ini" ] && fail "ddata.ini created beside the installed program"
config=$home/.config/pannotar
[ -d "$config" ] || fail "no $config"
[ "$(stat -c %a "$config")" = 700 ] || fail "$config is not 0700"

# A relative Global/Language is found in share/pannotar: German day names then work.
printf '[Global]\r\nLanguage=deutsch.lng\r\n' >"$config/ddata.ini"
run encode --text X --day Mit >/dev/null || fail "deutsch.lng not found from share/pannotar"
printf '[Global]\r\n' >"$config/ddata.ini"
run encode --text X --day Wed >/dev/null || fail "default.lng not found from share/pannotar"
if run encode --text X --day Mit >/dev/null 2>&1; then fail "German day accepted in English"; fi

if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
else
  echo "groff not installed: manual pages not rendered"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/pannotar.desktop" || fail "desktop entry"
else
  echo "desktop-file-validate not installed: desktop entry not validated"
fi

if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
  deb=$(ls "$work"/deb/pannotar_*.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = pannotar ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = 4.3.4 ] || fail "package version"
  dpkg-deb -f "$deb" Maintainer | grep -q . || fail "no maintainer"
  dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "no Qt runtime dependency"
  dpkg-deb -f "$deb" Depends | grep -q libmicrohttpd || fail "no libmicrohttpd dependency"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in ./usr/bin/pannotarctl ./usr/share/pannotar/default.lng ./usr/share/man/man1/pannotar.1 \
           ./usr/lib/systemd/user/pannotar-relay.service; do
    grep -qx "$f" <<<"$contents" || fail "package lacks $f"
  done
  grep -v '^\./usr/' <<<"$contents" | grep -q . && fail "package installs outside /usr"
else
  echo "dpkg-dev not installed: package not built"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install layout: all checks passed"
