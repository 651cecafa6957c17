#!/bin/sh
# Runs a Windows program under Wine in the Wine environment below ROOT (see
# wine-env.sh): its own prefix and home folder inside the build tree, no
# debug chatter, no Mono or Gecko installers, no menu entries on the host.
# Programs that need a display get the caller's DISPLAY; the test command
# starts one Xvfb server for the whole run.
#   wine-run.sh --root ROOT PROGRAM [ARGUMENTS...]
if [ "${1:-}" != "--root" ] || [ -z "${2:-}" ]; then
  echo "usage: wine-run.sh --root ROOT PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
root=$2
shift 2
. "$(dirname "$0")/wine-env.sh"
corvane_wine_env "$root"
corvane_wine_prefix
exec "$CORVANE_WINE" "$@"
