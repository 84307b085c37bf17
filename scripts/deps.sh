#!/usr/bin/env bash
# Installs the system packages the build needs (Debian 12). Safe to run again.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev python3 pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libmimalloc-dev libcurl4-openssl-dev libidn2-dev libunistring-dev libssl-dev zlib1g-dev libbrotli-dev dpkg-dev
  ca-certificates openssl)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
