#!/usr/bin/env bash
# wine_flash_bench.sh [ROUNDS]
# `auto` of a 64 KiB image (less the information block) against vesk-chipsim,
# by the Linux vesk-flash and by vesk-flash.exe under Wine, alternately in one
# run at 115200 and 2000000 baud; prints each side's median wall time and
# their ratio. Needs the default and windows builds (build/default,
# build/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-3}"
linux=build/default/bin
exe=build/windows/bin/vesk-flash.exe
export WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wine-prefix}"
export WINEDEBUG=-all DISPLAY=
work="$(mktemp -d)"
trap 'tests/windows/wine_prefix.sh cleanup; rm -rf "$work"' EXIT
tests/windows/wine_prefix.sh setup
# 64 KiB less the last 256 bytes, which hold the chip's information block.
python3 -c "import os,sys; sys.stdout.buffer.write(os.urandom(65536 - 256))" >"$work/fw.bin"

# One timed run: prints seconds; fails unless the flash holds the image.
run() {
  local side="$1" baud="$2" start end
  start=$(date +%s.%N)
  if [ "$side" = linux ]; then
    tests/windows/with_com_port.sh COM5 "$linux/vesk-chipsim --chip KT470xP --dump-flash $work/dump.bin" -- \
      sh -c '"$0" auto --port "$(readlink "$WINEPREFIX/dosdevices/com5")" "$@"' "$linux/vesk-flash" \
      --chip KT470xP --baud "$baud" --code "$work/fw.bin" --log-dir "$work/log" --quiet >/dev/null 2>&1
  else
    tests/windows/with_com_port.sh COM5 "$linux/vesk-chipsim --chip KT470xP --dump-flash $work/dump.bin" -- \
      wine "$exe" auto --port COM5 --chip KT470xP --baud "$baud" --code "$work/fw.bin" \
      --log-dir "$work/log" --quiet >/dev/null 2>&1
  fi
  end=$(date +%s.%N)
  cmp -s "$work/fw.bin" "$work/dump.bin"
  awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f\n", a - b }'
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf "%-8s %12s %12s %8s\n" baud linux_s wine_s ratio
for baud in 115200 2000000; do
  : >"$work/linux"
  : >"$work/wine"
  for _ in $(seq "$rounds"); do
    run linux "$baud" >>"$work/linux"
    run wine "$baud" >>"$work/wine"
  done
  l=$(median <"$work/linux")
  w=$(median <"$work/wine")
  awk -v b="$baud" -v l="$l" -v w="$w" 'BEGIN { printf "%-8s %12.2f %12.2f %8.2f\n", b, l, w, w / l }'
done
