#!/usr/bin/env bash
# Makes signed setup files for the tests under Wine: the product written by
# the dialog driver, once as mksetup writes it (ending in an end block) and
# once as other writers do (no end block, its length 3 past a multiple of 8,
# so that the signing tool puts 5 zero bytes in front of its table), each
# signed once and with a second signature nested in the first, with a
# throwaway certificate and osslsigncode; then checks that mksetup lists and
# tests every signed file cleanly.
#   sign_fixture.sh DIR WINE_RUN WINE_ROOT SETUP_DRIVER MKSETUP
set -euo pipefail
dir=$1 wine_run=$2 wine_root=$3 driver=$4 mksetup=$5
rm -rf "$dir"
mkdir -p "$dir"
wine() { "$wine_run" --root "$wine_root" "$@"; }
wine "$driver" write-product "$dir/Unsigned.exe"
wine "$driver" write-product "$dir/UnsignedNoEndBlock.exe" --no-end-block
[ $(($(stat -c %s "$dir/UnsignedNoEndBlock.exe") % 8)) -eq 3 ]
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvane test signer" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
sign() { osslsigncode sign -certs "$dir/cert.pem" -key "$dir/key.pem" -n "Corvane test" "$@" >/dev/null; }
for kind in "" NoEndBlock; do
  sign -in "$dir/Unsigned$kind.exe" -out "$dir/Signed$kind.exe"
  sign -nest -in "$dir/Signed$kind.exe" -out "$dir/SignedNested$kind.exe"
  # The signature appends its table behind the archive.
  [ "$(stat -c %s "$dir/Signed$kind.exe")" -gt "$(stat -c %s "$dir/Unsigned$kind.exe")" ]
  for signed in "$dir/Signed$kind.exe" "$dir/SignedNested$kind.exe"; do
    wine "$mksetup" list "$signed" >"$signed.list.txt"
    wine "$mksetup" test "$signed" >"$signed.test.txt"
    grep -q ", 0 failed" "$signed.test.txt"
  done
done
