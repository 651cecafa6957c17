#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, when missing.
set -euo pipefail
# The benchmarks' own: libdeflate (decode_bench's anchor; it builds without
# it), libdeflate-gzip and hyperfine (process_bench.sh). No shipped program
# uses them.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest zlib1g-dev
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb x11-apps
          imagemagick osslsigncode openssl
          libdeflate-dev libdeflate-tools hyperfine)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
