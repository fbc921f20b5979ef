#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Pannotar need.
set -euo pipefail
# qt6-base-dev carries Qt SQL's headers; libqt6sql6-sqlite is its SQLite driver (the history).
# libmicrohttpd-dev: the HTTP server of `pannotarctl serve`; curl: its end-to-end test's client.
# systemd: systemd-analyze and systemd-sysusers check the installed units (not in a bare Debian 12).
# libmosquitto-dev: the MQTT bridge; mosquitto, mosquitto-clients: the broker and clients its tests run.
packages=(qt6-base-dev libqt6sql6-sqlite qt6-serialport-dev cmake ninja-build g++ xvfb xauth dovecot-pop3d
          imagemagick x11-apps iproute2 fonts-dejavu-core dpkg-dev desktop-file-utils groff-base
          clang libclang-rt-14-dev openssl ccache xfonts-base libgif-dev
          libmicrohttpd-dev curl systemd libmosquitto-dev mosquitto mosquitto-clients)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
