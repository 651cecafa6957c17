#!/usr/bin/env bash
# The main job: builds everything, makes Setup.exe from the demo product
# folder with mksetup, and runs it under Wine. On a desktop (DISPLAY set) the
# setup dialog appears for the user, and what the install left is printed
# when it closes. Without a display the setup runs on a private Xvfb screen:
# a screenshot of the dialog is saved (build/demo/dialog.png), OK is pressed
# through the dialog driver, and the installed tree, the registry values, the
# shortcut targets and the INI setting are printed.
#
# CORVANE_HOST_BUILD and CORVANE_WIN64_BUILD name other build trees than the
# presets' (build/host, build/win64).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

host_build=${CORVANE_HOST_BUILD:-build/host}
win64_build=${CORVANE_WIN64_BUILD:-build/win64}
if [ -z "${CORVANE_HOST_BUILD:-}" ]; then
  cmake --preset host >/dev/null
else
  cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if [ -z "${CORVANE_WIN64_BUILD:-}" ]; then
  cmake --preset win64 >/dev/null
else
  cmake -S . -B "$win64_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
fi
cmake --build "$host_build" --target mksetup
cmake --build "$win64_build" --target setup corvan_demo_folder setup_driver

mksetup=$host_build/mksetup
stub=$win64_build/setup.exe
driver=$win64_build/tests/setup/setup_driver.exe
product=$win64_build/demo
password=$(sed -n 's/^CORVANE_ARCHIVE_PASSWORD:STRING=//p' "$win64_build/CMakeCache.txt")

out=build/demo
mkdir -p "$out"
rm -f "$out/Setup.exe" "$out/dialog.png"
echo "== setup program: $stub, $(stat -c %s "$stub") bytes"
echo "== building $out/Setup.exe from $product"
"$mksetup" build -m5 --solid --encrypt --password "$password" --stub "$stub" \
  -o "$out/Setup.exe" "$product"
"$mksetup" list "$out/Setup.exe"

# A Wine prefix of the demo's own; an earlier demo install is removed first.
export WINEPREFIX=$PWD/$out/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=wine64
command -v wine64 >/dev/null 2>&1 || wine=wine
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

interactive=1
if [ -z "${DISPLAY:-}" ]; then
  interactive=0
  for n in $(seq 160 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
  done
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the Wine prefix $WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# Without a window manager Wine draws the caption itself.
[ "$interactive" = 1 ] || "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$wine" reg delete 'HKCU\Software\Corvan' /f >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX/drive_c/Program Files/Corvan"

setup_file=$(winepath -w "$out/Setup.exe" 2>/dev/null)
if [ "$interactive" = 1 ]; then
  echo "== starting the setup on $DISPLAY; install or exit in its dialog"
  "$wine" "$setup_file"
  "$wine" "$driver" report || echo "(nothing was installed)"
  exit 0
fi

ready=$out/dialog.ready
go=$out/dialog.go
rm -f "$ready" "$go"
echo "== running the setup on the private screen $DISPLAY"
"$wine" "$driver" install "$setup_file" --ready "$(winepath -w "$ready")" \
  --go "$(winepath -w "$go")" &
driver_pid=$!
for _ in $(seq 600); do
  [ -s "$ready" ] && read -r left top width height < "$ready" && [ -n "${height:-}" ] && break
  kill -0 "$driver_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -n "${height:-}" ]; then
  sleep 0.5 # let the dialog finish painting
  import -display "$DISPLAY" -window root -crop "${width}x${height}+${left}+${top}" +repage \
    "$out/dialog.png"
  echo "== screenshot of the dialog: $out/dialog.png"
fi
touch "$go"
status=0
wait "$driver_pid" || status=$?
rm -f "$ready" "$go"
exit "$status"
