#!/usr/bin/env bash
# flash_exe_e2e.sh FLASH_EXE CHIPSIM BAUD
# vesk-flash.exe auto under Wine against vesk-chipsim on a pty mapped as COM5:
# exit 0, and the simulator's flash dump holds the image (the largest that
# leaves the 16-byte information block at the end of the 64 KiB flash).
set -euo pipefail
exe="$1"
chipsim="$2"
baud="$3"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 -c "import os,sys; sys.stdout.buffer.write(os.urandom(0xFFEC))" >"$work/fw.bin"
status=0
"$here/with_com_port.sh" COM5 "$chipsim --chip KT470xP --dump-flash $work/dump.bin" -- \
  wine "$exe" auto --port COM5 --chip KT470xP --baud "$baud" --code "$work/fw.bin" \
  --log-dir "$work/log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "vesk-flash.exe auto at $baud exited with $status" >&2
  exit 1
fi
if ! cmp "$work/fw.bin" "$work/dump.bin"; then
  echo "the simulated chip's flash does not hold the image" >&2
  exit 1
fi
echo "vesk-flash.exe auto at $baud: flash holds the image"
