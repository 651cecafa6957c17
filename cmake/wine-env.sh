# Sourced by the scripts that run Wine. A Wine environment that writes only
# below one folder of the build tree, ROOT:
#   ROOT/prefix   the Wine prefix
#   ROOT/home     the home folder Wine sees (HOME and the XDG folders)
# A prefix links the user's Desktop, Documents and kin to the home folder; here
# those links become real folders inside the prefix, so that a shortcut put on
# the desktop stays in the build tree. The menu builder, which turns shortcuts
# into menu entries of the host's desktop, is disabled.
#
#   corvane_wine_env ROOT     exports the environment
#   corvane_wine_prefix       creates the prefix when missing (under the
#                             caller's DISPLAY: the first GUI program of a
#                             prefix made without one gets no graphics driver)
#                             and replaces the user-folder links

corvane_wine_env() {
  export WINEPREFIX="$1/prefix"
  export HOME="$1/home"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache"
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono or Gecko installers; no menu entries on the host.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
  CORVANE_WINE=wine64
  command -v wine64 >/dev/null 2>&1 || CORVANE_WINE=wine
  mkdir -p "$HOME"
}

corvane_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$CORVANE_WINE" wineboot -i >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
  fi
  for folder in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$folder" ]; then
      rm -f "$folder" && mkdir -p "$folder"
    fi
  done
}
