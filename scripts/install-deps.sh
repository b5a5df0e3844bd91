#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Quorix need.
# Only what is missing is installed; sudo is used when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang-format
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-qpa-plugins libgl-dev
  libqt6sql6-sqlite libqt6sql6-odbc libqt6sql6-psql
  unixodbc unixodbc-dev libsqliteodbc odbc-mdbtools sqlite3 libsqlite3-dev mdbtools-dev
  libsodium-dev libphonenumber-dev libicu-dev libprotobuf-dev libgtest-dev libbenchmark-dev
  qt6-svg-dev librsvg2-bin desktop-file-utils qt6-translations-l10n
  postgresql odbc-postgresql
  libsofia-sip-ua-dev libsofia-sip-ua-glib-dev sip-tester kamailio
  xvfb xauth fonts-wqy-zenhei poppler-utils netcat-openbsd
  libcurl4-openssl-dev nginx-light python3-pyftpdlib openssl
  libxlsxwriter-dev unzip appstream
  python3-vobject
  libzip-dev python3-openpyxl python3-odf python3-xlwt zip
  python3-phonenumbers
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
