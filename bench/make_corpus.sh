#!/usr/bin/env bash
# Builds a mixed corpus for the compression and decoding benchmarks from files
# on this machine: text, executables and libraries, images, already-compressed
# files. Deterministic: file lists are sorted bytewise, every category takes
# whole files in that order up to a fixed byte budget (the last file is cut to
# fit; a category that this machine cannot fill passes the rest of its budget
# on to the next), and every file gets the same modification time.
#
# usage: bench/make_corpus.sh OUTDIR [TOTAL_MB [FILES_PER_FOLDER]]
#   TOTAL_MB: default 40, at least 32. FILES_PER_FOLDER: when given, each
#   category's files go into numbered subfolders (000, 001, ...) of at most
#   that many files, as in a product folder; the files stay the same.
set -euo pipefail
export LC_ALL=C

if [ $# -lt 1 ]; then
  echo "usage: $0 OUTDIR [TOTAL_MB [FILES_PER_FOLDER]]" >&2
  exit 2
fi
out=$1
total_mb=${2:-40}
per_folder=${3:-0}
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

# Lists "SIZE<TAB>PATH" of regular files, sorted by path.
sized() {
  find "$@" -type f -printf '%s\t%p\n' 2>/dev/null | sort -t "$(printf '\t')" -k2
}

is_elf() {
  local magic=""
  IFS= read -r -N 4 magic <"$1" 2>/dev/null || true
  [ "$magic" = $'\x7fELF' ]
}

# A category that finds too few files on this machine hands what it lacks on
# to the next one; only the last must fill its budget.
carry=0

# take CATEGORY BUDGET FILTER [LAST] < list: copies files from the list into
# OUT/CATEGORY until BUDGET (plus what the category before lacked) is taken.
take() {
  local category=$1 budget=$(($2 + carry)) filter=$3 last=${4:-} taken=0 count=0
  local size path base name folder="$out/$category"
  mkdir -p "$folder"
  while IFS=$'\t' read -r size path; do
    [ "$taken" -ge "$budget" ] && break
    [ "$size" -gt 0 ] && [ -r "$path" ] || continue
    if [ "$filter" = elf ] && ! is_elf "$path"; then
      continue
    fi
    count=$((count + 1))
    if [ "$per_folder" -gt 0 ] && [ $(((count - 1) % per_folder)) -eq 0 ]; then
      printf -v folder '%s/%s/%03d' "$out" "$category" $(((count - 1) / per_folder))
      mkdir -p "$folder"
    fi
    base=${path##*/}
    printf -v name '%05d_%s' "$count" "${base//[^A-Za-z0-9._-]/_}"
    if [ $((taken + size)) -gt "$budget" ]; then
      size=$((budget - taken))
      head -c "$size" "$path" >"$folder/$name"
    else
      cp "$path" "$folder/$name"
    fi
    taken=$((taken + size))
  done
  cat >/dev/null # the rest of the list, so that the writers see no broken pipe
  printf '%-12s %6d files %12d bytes\n' "$category" "$count" "$taken"
  carry=$((budget - taken))
  if [ "$carry" -gt 0 ]; then
    if [ -n "$last" ]; then
      echo "make_corpus: not enough $category files on this machine ($taken of $budget bytes)" >&2
      exit 1
    fi
    echo "make_corpus: $((carry)) bytes of $category go to the next category" >&2
  fi
}

# Each take runs in this shell (not in a pipeline's subshell), so that the
# carried bytes reach the next category.
take text "$text_budget" any < <(sized /usr/include /usr/share/doc |
  awk -F '\t' '$2 ~ /\.(h|hpp)$/ && $2 ~ /^\/usr\/include\// || $2 ~ /^\/usr\/share\/doc\// && $2 !~ /\.(gz|png)$/')

take executables "$exe_budget" elf < <(
  {
    sized /usr/bin /usr/sbin
    find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -printf '%s\t%p\n' 2>/dev/null
  } | sort -t "$(printf '\t')" -k2)

take images "$image_budget" any < <(sized /usr/share/icons /usr/share/pixmaps /usr/share/doc |
  awk -F '\t' '$2 ~ /\.(png|xpm|ico|bmp|jpg|gif|svg)$/')

take compressed "$packed_budget" any last < <(sized /usr/share/doc /usr/share/man |
  awk -F '\t' '$2 ~ /\.(gz|xz|bz2)$/')

find "$out" -exec touch -h -d '2024-01-02 03:04:06' {} +
printf '%-12s %6d files %12d bytes in %s\n' total "$(find "$out" -type f | wc -l)" \
  "$(find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s}')" "$out"
