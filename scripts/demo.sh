#!/usr/bin/env bash
# The main job: builds everything, makes Setup.exe from the demo product
# folder with mksetup (the uninstaller UnInst.exe and its list of installed
# files added through --uninstaller), and runs it under Wine. On a desktop
# (DISPLAY set) the setup dialog appears for the user, and what the install
# left is printed when it closes. Without a display the setup runs on a
# private Xvfb screen: a screenshot of the dialog is saved
# (build/demo/dialog.png), OK is pressed through the dialog driver, and the
# installed tree, the registry values, the shortcut targets and the INI
# setting are printed. At the end the installed UnInst.exe removes the
# product again (on a desktop it asks; without one it runs with /S), and what
# is left is printed.
#
# Wine writes only below build/demo/wine: the prefix and a home folder of its
# own, whose Desktop and kin are real folders (cmake/wine-env.sh).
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
cmake --build "$win64_build" --target setup uninstaller corvan_demo_folder setup_driver

mksetup=$host_build/mksetup
stub=$win64_build/setup.exe
uninstaller=$win64_build/UnInst.exe
driver=$win64_build/tests/setup/setup_driver.exe
product=$win64_build/demo
password=$(sed -n 's/^CORVANE_ARCHIVE_PASSWORD:STRING=//p' "$win64_build/CMakeCache.txt")

out=build/demo
mkdir -p "$out"
rm -f "$out/Setup.exe" "$out/dialog.png"
echo "== setup program: $stub, $(stat -c %s "$stub") bytes"
echo "== uninstaller: $uninstaller, $(stat -c %s "$uninstaller") bytes"
echo "== building $out/Setup.exe from $product"
"$mksetup" build -m5 --solid --encrypt --password "$password" --stub "$stub" \
  --uninstaller "$uninstaller" -o "$out/Setup.exe" "$product"
"$mksetup" list "$out/Setup.exe"

# A Wine prefix and home of the demo's own; an earlier demo install is
# removed first.
. cmake/wine-env.sh
corvane_wine_env "$PWD/$out/wine"
wine=$CORVANE_WINE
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

[ -f "$WINEPREFIX/system.reg" ] || echo "== creating the Wine prefix $WINEPREFIX"
corvane_wine_prefix
# Without a window manager Wine draws the caption itself.
[ "$interactive" = 1 ] || "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$wine" reg delete 'HKCU\Software\Corvan' /f >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX/drive_c/Program Files/Corvan"

# What an uninstall left: the folder, the registry values, the shortcuts.
show_leftovers() {
  local dir=$1 unix_dir
  unix_dir=$(winepath -u "$dir" 2>/dev/null)
  echo "== left after the uninstall:"
  if [ -d "$unix_dir" ]; then
    echo "  $dir:"
    (cd "$unix_dir" && find . -mindepth 1 | sed 's|^\./|    |')
  else
    echo "  $dir: gone"
  fi
  local key value
  for key in 'HKCU\Software\Corvan' \
             'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Corvane' \
             'HKCR\Folder\shell\find\command'; do
    value=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r' | sed -n 's/^    //p' || true)
    echo "  $key: ${value:-gone}"
  done
  local links
  links=$(cd "$WINEPREFIX/drive_c" && find users ProgramData -iname 'Corvan*' 2>/dev/null || true)
  echo "  shortcuts: ${links:-gone}"
  local copies
  copies=$(find "$WINEPREFIX/drive_c/users" -path '*/Temp/cvu*' 2>/dev/null || true)
  echo "  uninstaller copies in the temporary folder: ${copies:-gone}"
}

# Waits until the uninstaller's own file has gone (its copy removes it right
# after the uninstaller ends).
wait_for_uninstaller_gone() {
  local path
  path=$(winepath -u "$1\\UnInst.exe" 2>/dev/null)
  for _ in $(seq 100); do [ -e "$path" ] || return 0; sleep 0.1; done
}

installed_dir() {
  "$wine" reg query 'HKCU\Software\Corvan' /v Dir 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *Dir *REG_SZ *//p' || true
}

setup_file=$(winepath -w "$out/Setup.exe" 2>/dev/null)
if [ "$interactive" = 1 ]; then
  echo "== starting the setup on $DISPLAY; install or exit in its dialog"
  "$wine" "$setup_file"
  "$wine" "$driver" report || { echo "(nothing was installed)"; exit 0; }
  dir=$(installed_dir)
  echo "== starting $dir\\UnInst.exe; remove the product or keep it"
  status=0
  "$wine" "$dir\\UnInst.exe" || status=$?
  echo "== UnInst.exe ended with exit code $status"
  wait_for_uninstaller_gone "$dir"
  show_leftovers "$dir"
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
[ "$status" = 0 ] || exit "$status"

dir=$(installed_dir)
echo "== removing the product: $dir\\UnInst.exe /S"
status=0
"$wine" "$dir\\UnInst.exe" /S || status=$?
echo "== UnInst.exe ended with exit code $status"
wait_for_uninstaller_gone "$dir"
show_leftovers "$dir"
exit "$status"
