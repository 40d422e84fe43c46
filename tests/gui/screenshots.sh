#!/usr/bin/env bash
# Takes the README's screenshots of the real window under Xvfb: the initial
# window, connected to a simulated chip, a download in progress, the Debug
# Area page after a reply, a download whose chip stopped answering, the
# About box, and the Production Area with eleven simulated chips (its tour
# also prints how long the GUI thread was busy in one go), on its own and on
# a 1366×768 laptop screen, running and stopped. Window frames come
# from twm when it is installed.
#   tests/gui/screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(realpath "${1:-build/default}")"
out="$(realpath -m "${2:-docs}")"
mkdir -p "$out"
work="$(mktemp -d)"
"$build/bin/vesk-chipsim" --chip KT470xP --flash-size-code 4 --name screenshot >"$work/sim" 2>/dev/null &
sim_pid=$!
# The second chip drops the reply to its 80th frame, a block about a
# quarter into the tour's 64 KiB download.
"$build/bin/vesk-chipsim" --chip KT470xP --flash-size-code 4 --name screenshot-fault --fault drop:80 \
  >"$work/sim-fault" 2>/dev/null &
fault_pid=$!
trap 'kill $sim_pid $fault_pid 2>/dev/null; wait $sim_pid $fault_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [[ -s "$work/sim" && -s "$work/sim-fault" ]] && break; sleep 0.1; done

# twm leaves dialogs (transient windows) undecorated unless told; its title
# font is the X server's own "fixed", which Xvfb carries.
cat >"$work/twmrc" <<'TWMRC'
NoDefaults
DecorateTransients
RandomPlacement
UsePPosition "on"
NoGrabServer
BorderWidth 1
TitleFont "-misc-fixed-bold-r-normal--13-*-*-*-*-*-iso8859-1"
MenuFont "fixed"
IconFont "fixed"
ResizeFont "fixed"
Color
{
  BorderColor "#3b4f6b"
  TitleBackground "#3b5f8f"
  TitleForeground "white"
  DefaultBackground "#3b5f8f"
  DefaultForeground "white"
}
LeftTitleButton ":dot" = f.iconify
RightTitleButton ":xlogo" = f.delete
TWMRC
cat >"$work/session" <<SESSION
#!/usr/bin/env bash
if command -v twm >/dev/null; then LANG=C LC_ALL=C twm -f "$work/twmrc" 2>/dev/null & sleep 1; fi
"$build/bin/gui_screenshot_tour" "$out" KT470xP screenshot screenshot-fault
SESSION
chmod +x "$work/session"
xvfb-run -a -s "-screen 0 880x700x24" "$work/session"

# The Production Area takes the whole window, which grows for it.
cat >"$work/production" <<SESSION
#!/usr/bin/env bash
if command -v twm >/dev/null; then LANG=C LC_ALL=C twm -f "$work/twmrc" 2>/dev/null & sleep 1; fi
"$build/bin/gui_production_tour" "$out"
SESSION
chmod +x "$work/production"
xvfb-run -a -s "-screen 0 1240x930x24" "$work/production"

# The same page on a 1366×768 laptop screen: running, then stopped.
cat >"$work/laptop" <<SESSION
#!/usr/bin/env bash
if command -v twm >/dev/null; then LANG=C LC_ALL=C twm -f "$work/twmrc" 2>/dev/null & sleep 1; fi
"$build/bin/gui_production_tour" "$out" laptop
SESSION
chmod +x "$work/laptop"
xvfb-run -a -s "-screen 0 1366x768x24" "$work/laptop"
