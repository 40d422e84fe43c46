#!/usr/bin/env bash
# wine_turnaround_bench.sh [BAUD]
# Per-block turnaround of our Win32 serial device against a bare Win32
# stop-and-wait client, both under Wine on one vesk-chipsim pty mapped as
# COM5, in one run (bench/windows/win32_turnaround.cpp says how). Needs the
# default and windows builds (build/default, build/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
baud="${1:-2000000}"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wine-prefix}"
export WINEDEBUG=-all DISPLAY=
trap 'tests/windows/wine_prefix.sh cleanup' EXIT
tests/windows/wine_prefix.sh setup
tests/windows/with_com_port.sh COM5 "build/default/bin/vesk-chipsim --chip KT470xP" -- \
  wine build/windows/bin/win32_turnaround.exe COM5 "$baud"
