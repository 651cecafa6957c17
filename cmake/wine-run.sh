#!/bin/sh
# Runs a Windows program under Wine: a private prefix (WINEPREFIX may be set by
# the caller), no debug chatter, no Mono or Gecko installers. Programs that
# need a display get the caller's DISPLAY; the test command starts one Xvfb
# server for the whole run.
: "${WINEPREFIX:=${CORVANE_WINEPREFIX:-$HOME/.wine-corvane}}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE=wine64
command -v wine64 >/dev/null 2>&1 || WINE=wine
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
exec "$WINE" "$@"
