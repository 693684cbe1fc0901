#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Veltrocase needs.
# On a machine that already has them it only checks and returns.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libqt6network6 libqt6svg6 qt6-qpa-plugins
  qt6-translations-l10n
  libgl-dev
  libssl-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-dev
  xvfb xauth x11-apps imagemagick
  dbus dbus-x11
  desktop-file-utils shared-mime-info xdg-utils
  adwaita-icon-theme hicolor-icon-theme
  fonts-dejavu-core
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  exfatprogs dosfstools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
