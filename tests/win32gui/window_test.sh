#!/usr/bin/env bash
# window_test.sh TEST_EXE CHIPSIM DEMO_HEX [TEST_ARGS...]
# The Win32 window's tests under Wine on their own Xvfb server, each test that
# connects with a chip of its own, fresh from reset: simulated KT470xP chips
# mapped as COM5 (VESK_TEST_PORT, Auto Download), COM7 (VESK_CONSOLE_PORT,
# the Debug Area page) and COM8 (VESK_REMOVAL_PORT, pulled while connected),
# COM9 (VESK_CLOSE_PORT, the window closed during a download), COM10
# (VESK_QUIET_PORT, a whole cycle with the output watched),
# COM11 (VESK_LINE_PORT, the Production Area's line), the fault table's
# chips from COM12 up (VESK_FAULT_PORTS) and a silent one,
# waiting for a reset that never comes, as COM6 (VESK_SILENT_PORT). Afterwards COM5's flash must hold the demo image.
# $WINEPREFIX is the window tests' own prefix (wine_prefix.sh window): its
# first program here starts its wineserver and desktop on the Xvfb display.
# The chips are fresh once per script run: repeat the tests with
# `ctest --repeat until-fail:N`, not --gtest_repeat (a chip that has started
# its application no longer answers the boot loader).
set -euo pipefail
exe="$1"
chipsim="$2"
demo="$3"
shift 3
here="$(cd "$(dirname "$0")" && pwd)"
port="$here/../windows/with_com_port.sh"
work="$(mktemp -d)"
# The prefix's services outlive the test program and would hold ctest's
# output pipes open until the server ends: they end with the test.
trap '"$here/../windows/wine_prefix.sh" cleanup; rm -rf "$work"' EXIT
"$here/../windows/wine_prefix.sh" serve

"$(dirname "$chipsim")/vesk-flash" image "$demo" -o "$work/demo.bin" >/dev/null

# The fault table's chips, "key|vesk-chipsim arguments", each on a COM port
# of its own from COM12 up; the test finds a row's port by its key in
# VESK_FAULT_PORTS ("key=COMn;...").
faultRows=(
  "drop:5|--chip KT470xP --fault drop:5"
  "corrupt:5|--chip KT470xP --fault corrupt:5"
  "short:5|--chip KT470xP --fault short:5"
  "delay:5:3000|--chip KT470xP --fault delay:5:3000"
  "status:5:01|--chip KT470xP --fault status:5:01"
  "noise:7|--chip KT470xP --fault noise:7"
  "deaf-after-switch|--chip KT470xP --fault deaf-after-switch"
  "unplug:2000|--chip KT470xP --fault unplug:2000"
  "drop:2|--chip KT470xP --fault drop:2"
  "wrong-mcu|--chip RV610W"
)
faults=()
faultPorts=""
n=12
for row in "${faultRows[@]}"; do
  faults+=("$port" "COM$n" "$chipsim ${row#*|} --name win32gui-fault$n" --)
  faultPorts+="${row%%|*}=COM$n;"
  n=$((n + 1))
done
# A port whose open is refused with "access denied", as one held by another
# program is on Windows: Wine lets a second handle open a held port, and
# refuses a folder so.
held="COM$n"
ln -sfn "$work" "$WINEPREFIX/dosdevices/$(echo "$held" | tr 'A-Z' 'a-z')"
trap 'rm -f "$WINEPREFIX/dosdevices/$(echo "$held" | tr "A-Z" "a-z")"; "$here/../windows/wine_prefix.sh" cleanup; rm -rf "$work"' EXIT
faultPorts+="held=$held"

status=0
VESK_DEMO_HEX="$demo" VESK_SILENT_PORT=COM6 VESK_CONSOLE_PORT=COM7 VESK_REMOVAL_PORT=COM8 \
  VESK_LINE_PORT=COM11 VESK_CLOSE_PORT=COM9 VESK_QUIET_PORT=COM10 VESK_FAULT_PORTS="$faultPorts" \
  "${faults[@]}" \
  "$port" COM11 "$chipsim --chip KT470xP --name win32gui-line" -- \
  "$port" COM9 "$chipsim --chip KT470xP --name win32gui-close" -- \
  "$port" COM10 "$chipsim --chip KT470xP --name win32gui-quiet" -- \
  "$port" COM6 "$chipsim --chip KT470xP --needs-reset --name win32gui-silent" -- \
  "$port" COM7 "$chipsim --chip KT470xP --name win32gui-console" -- \
  "$port" COM8 "$chipsim --chip KT470xP --name win32gui-removal" -- \
  "$port" COM5 "$chipsim --chip KT470xP --dump-flash $work/dump.bin --name win32gui-chip" -- \
  xvfb-run -a -s "-screen 0 1024x768x24" wine "$exe" "$@" || status=$?
[ "$status" -eq 0 ] || exit "$status"
case " $* " in
  *--gtest_filter*) exit 0 ;;  # a chosen test need not program the chip
esac
size="$(stat -c %s "$work/demo.bin")"
if ! cmp -n "$size" "$work/demo.bin" "$work/dump.bin"; then
  echo "window_test: the simulated chip's flash does not hold the demo image" >&2
  exit 1
fi
echo "window_test: the chip's flash holds the demo image"
