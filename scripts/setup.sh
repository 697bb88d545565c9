#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian packages), and any packages named as
# arguments (the instruction count's valgrind).
set -euo pipefail
packages=(g++-12 cmake ninja-build python3 libgtest-dev libgmock-dev googletest libbenchmark-dev liblz4-dev binutils
  clang-format-14 clang-14 libclang-rt-14-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  lists=$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -n 1)
  [ -n "$lists" ] || $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
