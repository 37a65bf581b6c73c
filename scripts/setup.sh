#!/usr/bin/env bash
# Installs, on Debian 12, whatever the build, the tests and the benchmarks need and is not there yet.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxml2-dev libpng-dev qt6-translations-l10n
  fonts-ipafont-gothic
  xvfb xauth xdg-utils x11-utils xdotool imagemagick
  clang libclang-rt-14-dev
  desktop-file-utils appstream lintian
  clang-format git
  libxcb-damage0-dev  # the start-up benchmark only
  acl  # setfacl, for the export's ACL test
  libcurl4-openssl-dev openssl curl  # the link check; openssl makes the tests' certificates, curl is the benchmark's yardstick
  python3  # the link check tests' and benchmark's web server
  libsqlite3-dev sqlite3  # the browsers' bookmark databases; sqlite3 is the benchmark's yardstick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "Run as root to install the missing packages." >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
