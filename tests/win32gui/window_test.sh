#!/usr/bin/env bash
# window_test.sh TEST_EXE CHIPSIM [TEST_ARGS...]
# The Win32 window's tests under Wine on their own Xvfb server: a simulated
# KT470xP mapped as COM5 (VESK_TEST_PORT) and a silent one, waiting for a
# reset that never comes, as COM6 (VESK_SILENT_PORT).
set -euo pipefail
exe="$1"
chipsim="$2"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../windows/with_com_port.sh" COM6 \
  "$chipsim --chip KT470xP --needs-reset --name win32gui-silent" -- \
  env VESK_SILENT_PORT=COM6 "$here/../windows/with_com_port.sh" COM5 \
  "$chipsim --chip KT470xP --name win32gui-chip" -- \
  xvfb-run -a -s "-screen 0 1024x768x24" wine "$exe" "$@"
