#!/usr/bin/env bash
# Compares vask with xz -9 and bzip2 -9 on the given files: compressed size, compression and
# decompression speed (MB/s) and peak memory. Usage: bench/compare.sh VASK FILE... [-- VASK_OPTIONS]
set -eu
vask=$(realpath "$1"); shift
files=(); opts=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; opts=("$@"); break; fi
  files+=("$(realpath "$1")"); shift
done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
measure() {  # prints "seconds peakKB" of a command
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat "$work/time"
}
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { if (s < 0.005) s = 0.005; printf "%.2f", b / 1048576 / s }'; }
printf "%-22s %-8s %11s %7s %9s %9s %9s\n" file tool size bpb "comp MB/s" "dec MB/s" "peak MB"
for f in "${files[@]}"; do
  size=$(stat -c %s "$f"); name=$(basename "$f")
  cp "$f" "$work/in"
  for tool in vask xz bzip2; do
    case $tool in
      vask)  read -r ct cm < <(cd "$work" && measure "$vask" /q "${opts[@]}" in out.vsk)
             out=$(stat -c %s "$work/out.vsk")
             read -r dt dm < <(cd "$work" && measure "$vask" /q /d out.vsk in.back) ;;
      xz)    read -r ct cm < <(measure sh -c "xz -9 -k -c '$work/in' > '$work/out.xz'")
             out=$(stat -c %s "$work/out.xz")
             read -r dt dm < <(measure sh -c "xz -d -c '$work/out.xz' > '$work/in.back'") ;;
      bzip2) read -r ct cm < <(measure sh -c "bzip2 -9 -k -c '$work/in' > '$work/out.bz2'")
             out=$(stat -c %s "$work/out.bz2")
             read -r dt dm < <(measure sh -c "bzip2 -d -c '$work/out.bz2' > '$work/in.back'") ;;
    esac
    cmp -s "$work/in" "$work/in.back" || { echo "$tool did not restore $name" >&2; exit 1; }
    peak=$(( (cm > dm ? cm : dm) / 1024 ))
    bpb=$(awk -v o="$out" -v s="$size" 'BEGIN { printf "%.3f", s ? 8 * o / s : 0 }')
    printf "%-22s %-8s %11d %7s %9s %9s %9d\n" "$name" "$tool" "$out" "$bpb" "$(mbps "$size" "$ct")" "$(mbps "$size" "$dt")" "$peak"
  done
done
