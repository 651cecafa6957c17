#!/usr/bin/env bash
# The install benchmark: our setup file against NSIS installers of the same
# folder, under Wine, in one run.
#
# It makes the corpus (bench/make_corpus.sh, or with --product the
# product-like folder of bench/make_product_corpus.sh), builds our setup files
# (mksetup -m3 --solid and -m5 --solid, and -m5 --solid --encrypt as the
# product ships them) and NSIS installers of the same folder
# (SetCompressor /SOLID zlib and lzma; Debian's nsis package, installed when
# missing), creates one Wine prefix with its own home on a private Xvfb
# screen, and runs every installer in turn, ROUNDS times, through the timing
# driver (build/win64/bench/install_timer.exe): our setup is started, OK is
# pressed and the success box is answered; NSIS runs silently (/S /D=DIR).
# Every installed tree is checked against the corpus (every file's SHA-256;
# nothing missing, nothing more). The bare dialog program
# (build/win64/bench/bare_dialog.exe) takes the same steps as our setup with
# nothing to install: its close-to-exit time is the baseline for ours, and its
# start without a window ("start") is subtracted from the NSIS runs, which are
# timed from launch to exit.
#
# Printed: medians per installer of the install time (ours: OK to success
# box; NSIS: launch to exit minus the start baseline), the processor time of
# the installer, of the Wine server and of the X server during the run, the
# exit times, the setup's private memory, the ratios ours / NSIS zlib-solid,
# and what encryption costs (the encrypted setup file against the plain one). With --requests, one more install of each kind runs with the
# Wine server's request trace, and the requests per installed file are counted
# by kind.
#
# usage: bench/install_bench.sh [--size MB] [--per-folder N] [--product] [--rounds N]
#                               [--requests] [--also NAME=SETUP_EXE]...
#   --size MB         corpus size (default 64)
#   --per-folder N    files per folder in the corpus (default 200; 0: one folder per
#                     category, where Wine's name lookups scan thousands of entries)
#   --product         the product-like folder instead (about 81 MB, 5,900 files;
#                     --size and --per-folder do not apply)
#   --rounds N        rounds of all installers (default 3)
#   --requests        count the Wine server's requests per installed file
#   --also NAME=EXE   also run setup files made with -m5 --solid, plain and encrypted,
#                     from another setup.exe (say, one built from an earlier commit)
#                     as NAME and NAME-enc
#
# Work files go to build/install-bench/ (corpus, installers, Wine prefix,
# results). CORVANE_HOST_BUILD and CORVANE_WIN64_BUILD name other build trees.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

size_mb=64
per_folder=200
rounds=3
count_requests=0
product=0
also_names=()
also_stubs=()
while [ $# -gt 0 ]; do
  case $1 in
    --size) size_mb=$2; shift 2 ;;
    --per-folder) per_folder=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --product) product=1; shift ;;
    --requests) count_requests=1; shift ;;
    --also) also_names+=("${2%%=*}"); also_stubs+=("$(realpath "${2#*=}")"); shift 2 ;;
    *) sed -n 's/^# usage: /usage: /p' "$0" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
if ! command -v makensis >/dev/null 2>&1; then
  echo "installing nsis"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nsis
fi

host_build=${CORVANE_HOST_BUILD:-build/host}
win64_build=${CORVANE_WIN64_BUILD:-build/win64}
[ -f "$host_build/build.ninja" ] || cmake --preset host >/dev/null
[ -f "$win64_build/build.ninja" ] || cmake --preset win64 >/dev/null
work=$PWD/build/install-bench
mkdir -p "$work"
{
  cmake --build "$host_build" -j2 --target mksetup &&
    cmake --build "$win64_build" -j2 --target setup install_timer bare_dialog
} >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; exit 1; }
mksetup=$host_build/mksetup
stub=$win64_build/setup.exe
timer=$win64_build/bench/install_timer.exe
bare=$win64_build/bench/bare_dialog.exe

# The corpus and the list of its files with their SHA-256.
corpus=$work/corpus-${size_mb}mb-${per_folder}
[ "$product" = 0 ] || corpus=$work/corpus-product
if [ ! -f "$corpus.sha256" ]; then
  echo "== making the corpus $corpus"
  if [ "$product" = 1 ]; then
    bench/make_product_corpus.sh "$corpus"
  else
    bench/make_corpus.sh "$corpus" "$size_mb" "$per_folder"
  fi
  (cd "$corpus" && find . -type f -printf '%P\n' | sort | tr '\n' '\0' | xargs -0 sha256sum) \
    >"$corpus.sha256.part"
  mv "$corpus.sha256.part" "$corpus.sha256"
fi
file_count=$(wc -l <"$corpus.sha256")
corpus_mb=$(cd "$corpus" && find . -type f -printf '%s\n' | awk '{s += $1} END {printf "%.0f", s / 1e6}')

# Installers, made again when an input is newer.
stale() { # stale OUTPUT INPUT...
  local out=$1 input
  shift
  [ -f "$out" ] || return 0
  for input in "$@"; do [ "$input" -nt "$out" ] && return 0; done
  return 1
}
installers=$work/installers-${corpus##*/corpus-}
mkdir -p "$installers"
build_ours() { # build_ours NAME LEVEL STUB [--encrypt]
  local out=$installers/$1.exe
  if stale "$out" "$mksetup" "$3" "$corpus.sha256"; then
    echo "== building $out"
    "$mksetup" build -m"$2" --solid ${4:-} --stub "$3" -o "$out" "$corpus" >/dev/null
  fi
}
build_ours ours-m3 3 "$stub"
build_ours ours-m5 5 "$stub"
build_ours ours-m5-enc 5 "$stub" --encrypt
ours_kinds=(ours-m3 ours-m5 ours-m5-enc)
for i in "${!also_names[@]}"; do
  # The stub's time says nothing about its origin.
  rm -f "$installers/${also_names[$i]}.exe" "$installers/${also_names[$i]}-enc.exe"
  build_ours "${also_names[$i]}" 5 "${also_stubs[$i]}"
  build_ours "${also_names[$i]}-enc" 5 "${also_stubs[$i]}" --encrypt
  ours_kinds+=("${also_names[$i]}" "${also_names[$i]}-enc")
done
for method in zlib lzma; do
  out=$installers/nsis-$method.exe
  script=$installers/nsis-$method.nsi
  cat >"$script.new" <<EOF
Unicode true
Target amd64-unicode
SetCompressor /SOLID $method
Name "Corvane bench"
OutFile "$out"
InstallDir "\$TEMP\\bench"
RequestExecutionLevel user
Section
  SetOutPath "\$INSTDIR"
  File /r "$corpus/*"
SectionEnd
EOF
  if cmp -s "$script.new" "$script"; then rm "$script.new"; else mv "$script.new" "$script"; fi
  if stale "$out" "$script" "$corpus.sha256"; then
    echo "== building $out"
    makensis -V1 "$script"
  fi
done
ls -l "$installers"/*.exe | awk '{printf "   %10d  %s\n", $5, $NF}'

# One Wine prefix with its own home, on a private X screen without a window
# manager. Managed windows would wait 2 s each for a window manager that never
# answers when they are hidden (the dialog, the message box); unmanaged ones
# do not, so the exit times below are the programs' own.
export WINEPREFIX=$work/wineprefix
export HOME=$work/home
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME"
wine=wine64
command -v wine64 >/dev/null 2>&1 || wine=wine
display=""
for n in $(seq 100 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the Wine prefix $WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# One server that stays for the whole run (a server that is still running
# cannot be made to stay).
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p

# Processor time (ticks of 10 ms) of the Wine server of this prefix and of
# our X server, read before and after every run.
server_tag=$(printf 'server-%s-%x' "$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
"$wine" "$timer" silent "$(winepath -w "$bare")" --none >/dev/null 2>&1 # the server is up
server_pid=""
for p in /proc/[0-9]*; do
  case $(cat "$p/comm" 2>/dev/null) in
    wineserver*) [[ $(readlink "$p/cwd" 2>/dev/null) == */"$server_tag" ]] && server_pid=${p#/proc/} ;;
  esac
done
ticks() { # ticks PID: user and system time
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || { echo 0; return; }
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  awk '{print $12 + $13}' <<<"$stat"
}

win_path() { winepath -w "$1" 2>/dev/null; }
target_root=$WINEPREFIX/drive_c/ib

# Checks an installed tree against the corpus; prints what differs.
verify() { # verify DIR EXTRA_FILE...
  local dir=$1
  shift
  local list
  list=$(cd "$dir" && find . -type f -printf '%P\n' | sort |
    { grep -vxF -f <(printf '%s\n' "$@" '') || true; } | tr '\n' '\0' | xargs -0 -r sha256sum)
  if ! diff -q <(printf '%s\n' "$list") "$corpus.sha256" >/dev/null; then
    echo "verify: $dir differs from the corpus:" >&2
    diff <(printf '%s\n' "$list") "$corpus.sha256" | head -5 >&2
    return 1
  fi
}

results=$work/results.txt
: >"$results"
variants=("${ours_kinds[@]}" nsis-zlib nsis-lzma bare start)
run_variant() { # run_variant NAME ROUND
  local name=$1 round=$2 line box server_before x_before
  local target="C:\\ib\\$name"
  rm -rf "${target_root:?}/$name"
  server_before=$(ticks "$server_pid")
  x_before=$(ticks "$xvfb_pid")
  case $name in
    nsis-*) line=$("$wine" "$timer" silent "$(win_path "$installers/$name.exe")" /S "/D=$target") ;;
    bare) line=$("$wine" "$timer" dialog "$(win_path "$bare")") ;;
    start) line=$("$wine" "$timer" silent "$(win_path "$bare")" --none) ;;
    *) line=$("$wine" "$timer" dialog "$(win_path "$installers/$name.exe")" --target "$target") ;;
  esac
  line=${line//$'\r'/}
  box=""
  [[ $line != *' box='* ]] || box=box=${line#* box=}
  line="${line%% box=*} server_cpu=$((($(ticks "$server_pid") - server_before) * 10))"
  line="$line x_cpu=$((($(ticks "$xvfb_pid") - x_before) * 10))"
  case $line in
    *error=*) echo "$name: $line" >&2; exit 1 ;;
  esac
  case $name in
    nsis-*) verify "$target_root/$name" ;;
    bare | start) ;;
    *)
      [[ $box == 'box="Corvane has been successfully installed."' ]] ||
        { echo "$name: no success box: $line" >&2; exit 1; }
      verify "$target_root/$name" CORVA.INI ;;
  esac
  echo "round $round $name $line" | tee -a "$results"
  rm -rf "${target_root:?}/$name"
}

echo "== $rounds rounds, $file_count files of $corpus (Wine server pid ${server_pid:-unknown}, X $display)"
for round in $(seq "$rounds"); do
  # Each round starts with another installer, so that none always runs first.
  count=${#variants[@]}
  for i in $(seq 0 $((count - 1))); do
    run_variant "${variants[$(((i + round - 1) % count))]}" "$round"
  done
done

# median VARIANT KEY: the median of the figure over the rounds.
median() {
  awk -v v="$2" -v k="$3" '$3 == v { for (i = 4; i <= NF; i++) { split($i, kv, "=");
      if (kv[1] == k) print kv[2] } }' "$1" | sort -g |
    awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2];
      else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

declare -A installs
start_ms=$(median "$results" start launch_to_exit)
bare_exit_ms=$(median "$results" bare close_to_exit)
echo
echo "== medians of $rounds rounds; $file_count files, $corpus_mb MB; ms"
printf '%-14s %9s %9s %9s %9s %11s %9s %12s\n' installer install cpu wineserver xserver \
  close-exit launch-exit private-kb
for name in "${ours_kinds[@]}" nsis-zlib nsis-lzma; do
  case $name in
    nsis-*)
      install=$(awk -v a="$(median "$results" "$name" launch_to_exit)" -v b="$start_ms" \
        'BEGIN { printf "%.1f", a - b }')
      cpu=$(median "$results" "$name" cpu_total)
      exit_ms="-"
      private=$(median "$results" "$name" private_peak_kb)
      ;;
    *)
      install=$(median "$results" "$name" ok_to_box)
      cpu=$(median "$results" "$name" cpu_ok_to_box)
      exit_ms=$(median "$results" "$name" close_to_exit)
      private=$(median "$results" "$name" private_peak_kb)
      ;;
  esac
  printf '%-14s %9s %9s %9s %9s %11s %9s %12s\n' "$name" "$install" "$cpu" \
    "$(median "$results" "$name" server_cpu)" "$(median "$results" "$name" x_cpu)" "$exit_ms" \
    "$(median "$results" "$name" launch_to_exit)" "$private"
  installs[$name]=$install
done
echo "baseline: bare dialog close-exit $bare_exit_ms ms, launch-exit" \
  "$(median "$results" bare launch_to_exit) ms; process start and end $start_ms ms"
echo "ours private memory at the dialog: $(median "$results" ours-m5 private_ready_kb) KB" \
  "(-m5), peak during the install: $(median "$results" ours-m5 private_peak_kb) KB"
awk -v m3="${installs[ours-m3]}" -v m5="${installs[ours-m5]}" -v z="${installs[nsis-zlib]}" \
  -v l="${installs[nsis-lzma]}" 'BEGIN {
    printf "ratio install ours / NSIS zlib-solid: -m5 %.2f, -m3 %.2f; ours -m5 / NSIS lzma-solid %.2f\n",
      m5 / z, m3 / z, m5 / l }'
for name in "${also_names[@]}"; do
  awk -v n="$name" -v a="${installs[$name]}" -v z="${installs[nsis-zlib]}" \
    'BEGIN { printf "ratio install %s / NSIS zlib-solid: %.2f\n", n, a / z }'
done
for name in ours-m5 "${also_names[@]}"; do
  awk -v n="$name" -v p="${installs[$name]}" -v e="${installs[$name-enc]}" -v files="$file_count" \
    'BEGIN { printf "encryption: %s-enc / %s %.3f (%+.0f ms, %+.1f us per file)\n", n, n, e / p,
      e - p, (e - p) * 1000 / files }'
done
echo "(install: ours from OK to the success box, NSIS from launch to exit minus the start;"
echo " cpu: the installer's processor time; wineserver, xserver: theirs during the whole run)"

if [ "$count_requests" = 1 ]; then
  # The Wine server prints its requests when it starts with +server: one
  # install of each kind on a server of its own.
  echo
  echo "== Wine server requests per installed file (the installing thread, first to last file)"
  request_kinds=("${also_names[@]}" ours-m5 nsis-zlib)
  for name in "${request_kinds[@]}"; do
    trace=$work/requests-$name.txt
    rm -rf "${target_root:?}/$name"
    program=$(win_path "$installers/$name.exe")
    # The path above came through a server without the trace.
    wineserver -k 2>/dev/null || true
    wineserver -w
    case $name in
      nsis-*) (WINEDEBUG=+server "$wine" "$timer" silent "$program" /S "/D=C:\\ib\\$name"
               wineserver -w) >"$trace" 2>&1 ;;
      *) (WINEDEBUG=+server "$wine" "$timer" dialog "$program" --target "C:\\ib\\$name"
          wineserver -w) >"$trace" 2>&1 ;;
    esac
    rm -rf "${target_root:?}/$name"
    # The installing thread opens the first file below the target; count its
    # requests from there to its last such open.
    # The trace doubles every backslash of a path.
    MARKER='\\ib\\'"$name"'\\' awk -v files="$file_count" -v name="$name" '
      BEGIN { marker = ENVIRON["MARKER"] }
      /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]: [a-z_]+\( / {
        thread = substr($0, 1, 4); request = $2; sub(/\(.*/, "", request)
        n++; threads[n] = thread; requests[n] = request
        if (request == "create_file" && index($0, marker)) {
          if (!installer) installer = thread
          if (thread == installer) { if (!first) first = n; last = n }
        }
      }
      END {
        for (i = first; i < last; i++) if (threads[i] == installer) { count[requests[i]]++; total++ }
        printf "%-10s %6.2f requests per file:", name, total / files
        for (r in count) if (count[r] / files >= 0.05) printf " %s %.2f", r, count[r] / files
        printf "\n"
      }' "$trace"
  done
fi
