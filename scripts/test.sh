#!/usr/bin/env bash
# Every test of the project: installs what is missing, builds the host, the
# Windows (win64) and the fuzzing trees, runs the host tests, the Windows tests
# under Wine on one Xvfb display, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset host >/dev/null
cmake --build --preset host
cmake --preset win64 >/dev/null
cmake --build --preset win64
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The Windows tests run in their own Wine prefix and home folder inside the
# build tree (build/win64/wine, made by cmake/wine-run.sh); its server ends
# with the run.
xvfb_pid=""
cleanup() {
  WINEPREFIX=$PWD/build/win64/wine/prefix wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# One display for every Windows test that shows a window.
if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  sleep 1
fi

ctest --preset host -j2 --output-on-failure
# The Windows suites drive real windows under Wine; a case that fails is run
# once more, and its first output stays in the log.
ctest --preset win64 --output-on-failure --repeat until-pass:2
ctest --preset fuzz -j3 --output-on-failure
