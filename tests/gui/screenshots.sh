#!/usr/bin/env bash
# Takes the README's screenshots of the real window under Xvfb: the initial
# window, connected to a simulated chip, and the About box. Window frames
# come from twm when it is installed.
#   tests/gui/screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(realpath "${1:-build/default}")"
out="$(realpath -m "${2:-docs}")"
mkdir -p "$out"
work="$(mktemp -d)"
"$build/bin/vesk-chipsim" --chip KT470xP --name screenshot >"$work/sim" 2>/dev/null &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [[ -s "$work/sim" ]] && break; sleep 0.1; done

printf '%s\n' 'RandomPlacement' 'UsePPosition "on"' 'NoGrabServer' 'TitleFont "fixed"' \
  'MenuFont "fixed"' 'IconFont "fixed"' 'ResizeFont "fixed"' >"$work/twmrc"
cat >"$work/session" <<SESSION
#!/usr/bin/env bash
if command -v twm >/dev/null; then LANG=C LC_ALL=C twm -f "$work/twmrc" 2>/dev/null & sleep 1; fi
"$build/bin/gui_screenshot_tour" "$out" KT470xP screenshot
SESSION
chmod +x "$work/session"
xvfb-run -a -s "-screen 0 880x700x24" "$work/session"
