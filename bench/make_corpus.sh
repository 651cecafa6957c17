#!/usr/bin/env bash
# Builds a mixed corpus for the compression and decoding benchmarks from files
# on this machine: text, executables and libraries, images, already-compressed
# files. Deterministic: file lists are sorted bytewise, every category takes
# whole files in that order up to a fixed byte budget (the last file is cut to
# fit), and every file gets the same modification time.
#
# usage: bench/make_corpus.sh OUTDIR [TOTAL_MB]     (default 40 MB, at least 32)
set -euo pipefail
export LC_ALL=C

if [ $# -lt 1 ]; then
  echo "usage: $0 OUTDIR [TOTAL_MB]" >&2
  exit 2
fi
out=$1
total_mb=${2:-40}
if [ "$total_mb" -lt 32 ]; then
  echo "make_corpus: the corpus holds at least 32 MB" >&2
  exit 2
fi
total=$((total_mb * 1000 * 1000))

# Shares of the budget, in percent.
text_budget=$((total * 35 / 100))
exe_budget=$((total * 40 / 100))
image_budget=$((total * 12 / 100))
packed_budget=$((total - text_budget - exe_budget - image_budget))

rm -rf "$out"
mkdir -p "$out"

is_elf() {
  [ "$(head -c 4 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "7f454c46" ]
}

# take CATEGORY BUDGET FILTER < list: copies files from the list into
# OUT/CATEGORY until BUDGET bytes are taken.
take() {
  local category=$1 budget=$2 filter=$3 taken=0 count=0 path size name
  mkdir -p "$out/$category"
  while IFS= read -r path; do
    [ "$taken" -ge "$budget" ] && break
    [ -f "$path" ] && [ -r "$path" ] && [ ! -L "$path" ] || continue
    size=$(stat -c %s "$path")
    [ "$size" -gt 0 ] || continue
    if [ "$filter" = elf ] && ! is_elf "$path"; then
      continue
    fi
    count=$((count + 1))
    name=$(printf '%05d_%s' "$count" "$(basename "$path" | tr -c 'A-Za-z0-9._\n-' '_')")
    if [ $((taken + size)) -gt "$budget" ]; then
      size=$((budget - taken))
    fi
    head -c "$size" "$path" >"$out/$category/$name"
    taken=$((taken + size))
  done
  cat >/dev/null # the rest of the list, so that the writers see no broken pipe
  printf '%-12s %6d files %12d bytes\n' "$category" "$count" "$taken"
  if [ "$taken" -lt "$budget" ]; then
    echo "make_corpus: not enough $category files on this machine ($taken of $budget bytes)" >&2
    exit 1
  fi
}

{
  find /usr/include -type f \( -name '*.h' -o -name '*.hpp' \) 2>/dev/null
  find /usr/share/doc -type f ! -name '*.gz' ! -name '*.png' 2>/dev/null
} | sort | take text "$text_budget" any

{
  find /usr/bin /usr/sbin -type f 2>/dev/null
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' 2>/dev/null
} | sort | take executables "$exe_budget" elf

{
  find /usr/share/icons /usr/share/pixmaps /usr/share/doc -type f \
    \( -name '*.png' -o -name '*.xpm' -o -name '*.ico' -o -name '*.bmp' -o -name '*.jpg' \
       -o -name '*.gif' -o -name '*.svg' \) 2>/dev/null
} | sort | take images "$image_budget" any

{
  find /usr/share/doc /usr/share/man -type f \( -name '*.gz' -o -name '*.xz' -o -name '*.bz2' \) \
    2>/dev/null
} | sort | take compressed "$packed_budget" any

find "$out" -exec touch -h -d '2024-01-02 03:04:06' {} +
printf '%-12s %6d files %12d bytes in %s\n' total "$(find "$out" -type f | wc -l)" \
  "$(find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s}')" "$out"
