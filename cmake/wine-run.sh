#!/bin/sh
# Runs a Windows program under Wine without a desktop: a private prefix per
# build tree (WINEPREFIX may be set by the caller), no debug chatter, and an
# Xvfb display when none is present.
: "${WINEPREFIX:=${CORVANE_WINEPREFIX:-$HOME/.wine-corvane}}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
WINE=wine64
command -v wine64 >/dev/null 2>&1 || WINE=wine
if [ -z "$DISPLAY" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a "$WINE" "$@"
fi
exec "$WINE" "$@"
