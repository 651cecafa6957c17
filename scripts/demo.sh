#!/usr/bin/env bash
# The main job: builds everything, makes a setup file from the demo product
# folder with mksetup, and shows what it holds and what it installs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host
mksetup=build/host/tools/mksetup/mksetup

demo=build/demo/product
rm -rf build/demo && mkdir -p "$demo/help" "$demo/lang"
printf 'Corvane readme\r\n' > "$demo/README.TXT"
printf 'German help\r\n' > "$demo/CORVA_DE.HLP"
printf 'English help\r\n' > "$demo/CORVA_US.HLP"
printf 'French help\r\n' > "$demo/CORVA_FR.HLP"
printf 'French module\r\n' > "$demo/CORVA_FR.LNG"
printf 'Index\r\n' > "$demo/help/index.htm"

"$mksetup" build --store -o build/demo/Setup.rar "$demo"
"$mksetup" list build/demo/Setup.rar
"$mksetup" extract --languages DE,US build/demo/Setup.rar build/demo/installed
echo "written:"
(cd build/demo/installed && find . -print | sort)
