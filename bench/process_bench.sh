#!/usr/bin/env bash
# Whole processes on the same content: libdeflate-gzip -d and gzip -d of a
# gzip -9 tar of CORPUS_DIR against `mksetup test` of archives of the same
# folder (-m3 --solid, plain and encrypted with --encrypt), each decoding
# everything and checking its checksums, timed by hyperfine in one run.
# Printed: median wall-clock and processor (user + system) time per command,
# and the speed of each as a multiple of libdeflate-gzip -d's.
#
# usage: bench/process_bench.sh CORPUS_DIR [--runs N] [--level N]
#   --runs N   runs of each command (default 10)
#   --level N  mksetup's method (default 3)
#
# Work files go to build/process-bench/. CORVANE_HOST_BUILD names another
# build tree. Needs hyperfine and libdeflate-gzip (Debian's hyperfine and
# libdeflate-tools, installed by scripts/deps.sh).
set -euo pipefail
export LC_ALL=C

usage() { sed -n 's/^# usage: /usage: /p' "$0" >&2; exit 2; }
[ $# -ge 1 ] || usage
corpus=$(realpath "$1")
shift
runs=10
level=3
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    *) usage ;;
  esac
done
cd "$(dirname "$0")/.."
for tool in hyperfine libdeflate-gzip gzip; do
  command -v "$tool" >/dev/null || { echo "process_bench: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
host_build=${CORVANE_HOST_BUILD:-build/host}
[ -f "$host_build/build.ninja" ] || cmake --preset host >/dev/null
cmake --build "$host_build" --target mksetup >/dev/null
mksetup=$(realpath "$host_build/mksetup")

work=$PWD/build/process-bench/${corpus##*/}
mkdir -p "$work"
# The same bytes in every form: one tar of the folder (names sorted), and
# archives made with the same folder order.
if [ ! -f "$work/corpus.tar.gz" ] || [ "$corpus" -nt "$work/corpus.tar.gz" ]; then
  tar -C "$corpus" --sort=name -cf "$work/corpus.tar" .
  gzip -9 -c "$work/corpus.tar" >"$work/corpus.tar.gz.part"
  mv "$work/corpus.tar.gz.part" "$work/corpus.tar.gz"
  rm -f "$work/corpus.tar"
fi
for kind in plain encrypted; do
  archive=$work/m$level-$kind.rar
  if [ ! -f "$archive" ] || [ "$mksetup" -nt "$archive" ] || [ "$corpus" -nt "$archive" ]; then
    flags=(-m"$level" --solid --no-stub -q)
    [ "$kind" = plain ] || flags+=(--encrypt)
    "$mksetup" build "${flags[@]}" -o "$archive" "$corpus"
  fi
done
printf 'content: %s, %d files, %d bytes; gzip -9 %d bytes, -m%d --solid %d bytes (encrypted %d)\n' \
  "$corpus" "$(find "$corpus" -type f | wc -l)" \
  "$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}')" \
  "$(stat -c %s "$work/corpus.tar.gz")" "$level" "$(stat -c %s "$work/m$level-plain.rar")" \
  "$(stat -c %s "$work/m$level-encrypted.rar")"

names=("libdeflate-gzip -d" "gzip -d" "mksetup test" "mksetup test, encrypted")
commands=("libdeflate-gzip -d -c '$work/corpus.tar.gz' >/dev/null"
          "gzip -d -c '$work/corpus.tar.gz' >/dev/null"
          "'$mksetup' test -q '$work/m$level-plain.rar'"
          "'$mksetup' test -q '$work/m$level-encrypted.rar'")
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  "${commands[@]}" >/dev/null

# The figures from hyperfine's JSON: per command its median wall-clock time
# and the mean user and system times.
awk -v names="$(printf '%s\n' "${names[@]}")" '
  BEGIN { n = split(names, name, "\n") }
  /"median":/ { gsub(/[",]/, "", $2); median[++m] = $2 }
  /"user":/ { gsub(/[",]/, "", $2); user[++u] = $2 }
  /"system":/ { gsub(/[",]/, "", $2); sys[++s] = $2 }
  END {
    printf "%-26s %10s %10s %12s %12s\n", "", "wall s", "cpu s", "wall speed", "cpu speed"
    for (i = 1; i <= m; i++) {
      cpu = user[i] + sys[i]
      printf "%-26s %10.3f %10.3f %11.2fx %11.2fx\n", name[i], median[i], cpu,
        median[1] / median[i], (user[1] + sys[1]) / cpu
    }
    print "(speed: as a multiple of libdeflate-gzip -d'"'"'s; wall: median, cpu: mean user + system)"
  }' "$work/times.json"
