#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user of the installed programs
# gets: the file layout, language files found from share/pannotar, ddata.ini in the user's
# configuration folder and never beside the program, clean manual pages, a valid desktop entry,
# systemd units that systemd accepts, and a Debian package with the same layout under /usr.
# Under CI=1 a missing systemd-analyze fails the test instead of leaving the units unchecked.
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
         share/man/man1/pannotar-display-sim.1 lib/systemd/user/pannotar-relay.service \
         lib/systemd/user/pannotar-serve.service lib/systemd/system/pannotar-serve.service \
         lib/sysusers.d/pannotar.conf; do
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

# The units as systemd reads them. systemd finds a bare `pannotarctl` in /usr/local/bin or
# /usr/bin only, so the copies checked here name the installed program by its path. verify exits
# 0 on an unknown key or a value it cannot parse and only says so: any output is a failure.
units=$work/units
mkdir -p "$units/user" "$units/system" "$work/runtime"
chmod 700 "$work/runtime"
for unit in user/pannotar-serve.service user/pannotar-relay.service system/pannotar-serve.service; do
  grep -q '^ExecStart=pannotarctl ' "$prefix/lib/systemd/$unit" || fail "$unit: ExecStart"
  sed "s|^ExecStart=pannotarctl |ExecStart=$prefix/bin/pannotarctl |" \
    "$prefix/lib/systemd/$unit" >"$units/$unit"
done
if command -v systemd-analyze >/dev/null; then
  man=(--man=no)
  command -v man >/dev/null && man=(--man=yes)
  verify() {
    local out
    if ! out=$(MANPATH="$prefix/share/man" XDG_RUNTIME_DIR="$work/runtime" \
               systemd-analyze verify "${man[@]}" "$@" 2>&1) || [ -n "$out" ]; then
      fail "systemd-analyze verify $*: $out"
    fi
  }
  verify --user "$units/user/pannotar-serve.service" "$units/user/pannotar-relay.service"
  verify "$units/system/pannotar-serve.service"
elif [ -n "${CI:-}" ]; then
  fail "systemd-analyze not installed: the systemd units cannot be checked"
else
  echo "systemd-analyze not installed: systemd units not checked"
fi
# The system unit's user, as systemd-sysusers would make it in an empty system.
if command -v systemd-sysusers >/dev/null; then
  mkdir -p "$work/sysroot/etc"
  out=$(systemd-sysusers --root="$work/sysroot" "$prefix/lib/sysusers.d/pannotar.conf" 2>&1) ||
    fail "systemd-sysusers: $out"
  grep -q '^pannotar:x:[0-9]*:[0-9]*:Pannotar service:/var/lib/pannotar:' "$work/sysroot/etc/passwd" ||
    fail "sysusers.d/pannotar.conf made no user pannotar with home /var/lib/pannotar"
  grep -q '^dialout:.*pannotar' "$work/sysroot/etc/group" || fail "pannotar is not in dialout"
elif [ -n "${CI:-}" ]; then
  fail "systemd-sysusers not installed: the system user cannot be checked"
fi
# The system unit's configuration folder is its state folder: the program run with the unit's
# options before `serve`, %S standing for a state root of this test's, registers a display in
# ddata.ini there and records it in the history beside it.
system_unit=$prefix/lib/systemd/system/pannotar-serve.service
grep -qx 'StateDirectory=pannotar' "$system_unit" || fail "system unit: no StateDirectory=pannotar"
exec_line=$(sed -n 's/^ExecStart=pannotarctl //p' "$system_unit")
read -r -a exec_args <<<"${exec_line//%S/$work/state}"
[ "${exec_args[-1]}" = serve ] || fail "system unit does not run serve: $exec_line"
mkdir -p "$work/state/pannotar"
env -u XDG_CONFIG_HOME HOME="$home" "$prefix/bin/pannotarctl" "${exec_args[@]:0:${#exec_args[@]}-1}" \
  display add Gate --serial 00001234 >/dev/null || fail "pannotarctl ${exec_args[*]} display add"
for f in ddata.ini history.sqlite; do
  [ -f "$work/state/pannotar/$f" ] || fail "system unit's options do not keep $f in the state folder"
done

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
           ./usr/lib/systemd/user/pannotar-relay.service ./usr/lib/systemd/user/pannotar-serve.service \
           ./usr/lib/systemd/system/pannotar-serve.service ./usr/lib/sysusers.d/pannotar.conf; do
    grep -qx "$f" <<<"$contents" || fail "package lacks $f"
  done
  grep -v '^\./usr/' <<<"$contents" | grep -q . && fail "package installs outside /usr"
  dpkg-deb -I "$deb" postinst | grep -q 'systemd-sysusers pannotar.conf' ||
    fail "package does not make the system user"
else
  echo "dpkg-dev not installed: package not built"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install layout: all checks passed"
