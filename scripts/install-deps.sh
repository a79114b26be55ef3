#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: asks dpkg first and calls apt-get only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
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
  libarchive-dev libarchive-tools zip unzip cpio
  unrtf
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The snmpd package may start a system agent on 127.0.0.1:161; the tests never use
# that port outside their own network namespaces, so it is left alone.
