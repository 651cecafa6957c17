#!/usr/bin/env bash
# Builds a product-like folder for the decoding and install benchmarks from
# files on this machine that no one here wrote: the Windows programs and
# libraries that Wine ships, Wine's data files, its documentation, and the
# icon themes. A product folder is mostly such files: many small icons and
# documents beside a few hundred programs and libraries.
#
# Deterministic on one machine: every list is sorted bytewise and copied in
# that order; the programs and libraries are every third one of at most 1 MiB
# in that order (an even sample of sizes and kinds, about 50 MB); links are
# left out; every copy gets the same modification time. The script prints
# what each part took and a fingerprint of the whole folder (names and
# contents), which is the same on every run on the same machine.
#
# usage: bench/make_product_corpus.sh OUTDIR
set -euo pipefail
export LC_ALL=C

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1

wine_windows=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
wine_data=/usr/share/wine
wine_docs=(wine wine64 libwine) # below /usr/share/doc
icons=/usr/share/icons
largest_program=$((1024 * 1024))
program_stride=3

for folder in "$wine_windows" "$wine_data" "$icons"; do
  if [ ! -d "$folder" ]; then
    echo "make_product_corpus: $folder is missing (Debian's wine64 and an icon theme)" >&2
    exit 1
  fi
done

rm -rf "$out"
mkdir -p "$out"

# copy_part PART ROOT < list of "SIZE<TAB>PATH" (PATH relative to ROOT, in
# order): the files go to OUT/PART/PATH, in the list's order.
copy_part() {
  local part=$1 root=$2 list
  list=$(cat)
  mkdir -p "$out/$part"
  cut -f2 <<<"$list" | tr '\n' '\0' |
    tar -C "$root" --null --no-recursion -T - -cf - | tar -C "$out/$part" -xf -
  printf '%-10s %6d files %12d bytes\n' "$part" "$(wc -l <<<"$list")" \
    "$(cut -f1 <<<"$list" | awk '{s += $1} END {print s}')"
}

# Regular, readable files below ROOT/SUB...: "SIZE<TAB>PATH", PATH relative
# to ROOT, sorted.
files_below() {
  local root=$1
  shift
  (cd "$root" && find "$@" -type f -readable -printf '%s\t%p\n' | sed 's|\t\./|\t|' |
    sort -t "$(printf '\t')" -k2)
}

copy_part Program "$wine_windows" < <(files_below "$wine_windows" . -maxdepth 1 \
  -size -$((largest_program + 1))c | awk -v stride="$program_stride" 'NR % stride == 1')
copy_part Data "$wine_data" < <(files_below "$wine_data" .)
copy_part Doc /usr/share/doc < <(for d in "${wine_docs[@]}"; do
  [ -d "/usr/share/doc/$d" ] && echo "$d"
done | { mapfile -t docs; [ ${#docs[@]} -gt 0 ] && files_below /usr/share/doc "${docs[@]}"; })
copy_part Icons "$icons" < <(files_below "$icons" .)

find "$out" -exec touch -h -d '2024-01-02 03:04:06' {} +
fingerprint=$(cd "$out" && find . -type f -printf '%P\n' | sort | tr '\n' '\0' | xargs -0 sha256sum |
  sha256sum | cut -c1-16)
printf '%-10s %6d files %12d bytes in %s, fingerprint %s\n' total "$(find "$out" -type f | wc -l)" \
  "$(find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s}')" "$out" "$fingerprint"
