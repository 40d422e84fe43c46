#!/usr/bin/env bash
# Takes the README's screenshots of the Win32 window under Wine and Xvfb (at
# start, connected, on the Debug Area page after a reply, during a download,
# the About box, the Production Area with a chip's tile green and one red)
# into OUT_DIR/win-*.png, at DPI dots per inch (96 unless given; others are
# named win-*-DPIdpi.png), and prints the measures the tour
# takes: start-up to first paint of the Win32 window and of the Qt window,
# one after the other on the same display, three times each, and the GUI
# thread's longest busy stretch during a 64 KiB Auto Download at 2000000 baud.
# Window frames come from twm when it is installed (x_session.sh).
#   tests/win32gui/screenshots.sh [WINDOWS_BUILD] [DEFAULT_BUILD] [OUT_DIR] [DPI]
set -euo pipefail
cd "$(dirname "$0")/../.."
win="$(realpath "${1:-build/windows}")"
lin="$(realpath "${2:-build/default}")"
out="$(realpath -m "${3:-docs}")"
dpi="${4:-96}"
suffix=""
[ "$dpi" = 96 ] || suffix="-${dpi}dpi"
mkdir -p "$out"
# The window tests' prefix: the shared one's desktop has no display.
export WINEPREFIX="$win/wine-prefix-window" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
tests/windows/wine_prefix.sh window
work="$(mktemp -d)"
trap 'tests/windows/wine_prefix.sh cleanup; rm -rf "$work"' EXIT
tests/windows/wine_prefix.sh serve
mkdir -p "$work/shots"
python3 -c "import os,sys; sys.stdout.buffer.write(os.urandom(0xFFEC))" >"$work/fw.bin"

cat >"$work/session" <<SESSION
#!/usr/bin/env bash
set -u
# The display's scale as a Windows user sets it, read by each program as it
# starts; gone again at the end, so the window's tests run at 96 dpi.
key='HKCU\\Control Panel\\Desktop'
if [ "$dpi" != 96 ]; then
  wine reg add "\$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
fi
for run in 1 2 3; do
  "$lin/bin/gui_measure" 1 | grep 'first paint' | sed 's/^/qt /'
  VESK_LAUNCH_NS=\$(date +%s%N) wine "$win/bin/win32gui_tour.exe" --first-paint
done
wine "$win/bin/win32gui_tour.exe" "Z:$work/shots" COM5 COM6 COM9 "Z:$work/fw.bin" &
tour=\$!
while kill -0 \$tour 2>/dev/null; do
  if [ -f "$work/shots/request" ]; then
    # Written by a Windows program: its lines end in CR LF.
    name=\$(sed -n 1p "$work/shots/request" | tr -d '\\r')
    title=\$(sed -n 2p "$work/shots/request" | tr -d '\\r')
    sleep 0.7
    wid=\$(xwininfo -root -tree | grep -F -- "\$title:" | head -n1 | awk '{print \$1}')
    if [ -n "\$wid" ]; then
      import -frame -window "\$wid" "$out/\$name$suffix.png"
    else
      echo "screenshots: no window titled ...\$title" >&2
      import -window root "$out/\$name$suffix.png"
    fi
    echo "screenshots: $out/\$name$suffix.png"
    rm -f "$work/shots/request"
  fi
  sleep 0.1
done
wait \$tour
wine reg delete "\$key" /v LogPixels /f >/dev/null 2>&1 || true
SESSION
chmod +x "$work/session"

tests/windows/with_com_port.sh COM10 \
  "$lin/bin/vesk-chipsim --chip RV610W --name win32gui-shot-other" -- \
  tests/windows/with_com_port.sh COM9 \
  "$lin/bin/vesk-chipsim --chip KT470xP --flash-size-code 4 --name win32gui-shot-line" -- \
  tests/windows/with_com_port.sh COM6 \
  "$lin/bin/vesk-chipsim --chip KT470xP --flash-size-code 4 --name win32gui-shot-measure" -- \
  tests/windows/with_com_port.sh COM5 \
  "$lin/bin/vesk-chipsim --chip KT470xP --flash-size-code 4 --name win32gui-shot-main" -- \
  tests/x_session.sh 1280x960 "$work/session"
