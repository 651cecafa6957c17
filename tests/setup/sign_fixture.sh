#!/usr/bin/env bash
# Makes a signed setup file for the tests under Wine: the product written by
# the dialog driver, a throwaway certificate, osslsigncode; then checks that
# mksetup lists and tests the signed file cleanly.
#   sign_fixture.sh DIR WINE_RUN WINE_ROOT SETUP_DRIVER MKSETUP
set -euo pipefail
dir=$1 wine_run=$2 wine_root=$3 driver=$4 mksetup=$5
rm -rf "$dir"
mkdir -p "$dir"
wine() { "$wine_run" --root "$wine_root" "$@"; }
wine "$driver" write-product "$dir/Unsigned.exe"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvane test signer" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
osslsigncode sign -certs "$dir/cert.pem" -key "$dir/key.pem" -n "Corvane test" \
  -in "$dir/Unsigned.exe" -out "$dir/Signed.exe" >/dev/null
# The signature appends its table behind the archive.
[ "$(stat -c %s "$dir/Signed.exe")" -gt "$(stat -c %s "$dir/Unsigned.exe")" ]
wine "$mksetup" list "$dir/Signed.exe" >"$dir/list.txt"
wine "$mksetup" test "$dir/Signed.exe" >"$dir/test.txt"
grep -q ", 0 failed" "$dir/test.txt"
