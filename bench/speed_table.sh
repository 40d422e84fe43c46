#!/usr/bin/env bash
# speed_table.sh [ROUNDS]
# The whole speed table in one run: vesk-flash as whole processes on Linux
# (start-up against a bare program, `auto` against the wire, 1 to 32 chips,
# peak memory: process_bench), then, when the windows build is there, the
# same `auto` under Wine against Linux and the Win32 serial device's block
# turnaround against a bare Win32 client. Prints the load average around each
# part. Builds what it needs of the default preset; ROUNDS (default 5) is the
# number of runs of each side.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
nice -n 19 cmake --build --preset default --target process_bench vesk-flash vesk-chipsim >/dev/null
echo "machine: $(nproc) CPUs; $(uname -sr)"
build/default/bin/process_bench --rounds "$rounds"
if [ -x build/windows/bin/vesk-flash.exe ] && command -v wine >/dev/null; then
  echo
  echo "Wine against Linux: auto of 64 KiB, wall seconds (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  bench/wine_flash_bench.sh "$rounds"
  echo
  echo "Wine: one block exchange beyond its bytes, ours against a bare Win32 client"
  bench/wine_turnaround_bench.sh 2000000
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
else
  echo
  echo "Wine rows left out: build the windows preset first (scripts/build windows)"
fi
