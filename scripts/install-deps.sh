#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: asks dpkg first and calls apt-get only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  liblog4cplus-dev
  libsnmp-dev snmpd snmp
  libssl-dev openssl
  libusb-1.0-0-dev umockdev libumockdev-dev
  python3 python3-cryptography
  iproute2 util-linux
  libcurl4-openssl-dev curl
  libxml2-dev libxml2-utils
  libsystemd-dev dbus
  pkexec polkitd xdg-utils
  libicu-dev
  qt6-base-dev qt6-image-formats-plugins xvfb xauth fonts-dejavu-core
  libarchive-dev zlib1g-dev libbz2-dev liblzma-dev libarchive-tools zip unzip cpio
  unrtf
  clang libclang-rt-14-dev llvm
  valgrind
)

# One question to dpkg for all of them (a package it does not know is left out
# of its answer, and counts as missing).
declare -A state=()
while read -r name status; do
  state[$name]=$status
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ ${state[$p]:-} == installed ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The snmpd package may start a system agent on 127.0.0.1:161; the tests never use
# that port outside their own network namespaces, so it is left alone.
