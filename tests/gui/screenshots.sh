#!/usr/bin/env bash
# Takes the README's screenshots of the real window under Xvfb: the initial
# window, connected to a simulated chip, a download in progress, the Debug
# Area page after a reply, a download whose chip stopped answering, the
# About box, and the Production Area with eleven simulated chips (its tour
# also prints how long the GUI thread was busy in one go), on its own and on
# a 1366×768 laptop screen, running and stopped. Window frames come
# from twm when it is installed (x_session.sh).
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

tests/x_session.sh 880x700 "$build/bin/gui_screenshot_tour" "$out" KT470xP screenshot screenshot-fault

# The Production Area takes the whole window, which grows for it.
tests/x_session.sh 1240x930 "$build/bin/gui_production_tour" "$out"

# The same page on a 1366×768 laptop screen: running, then stopped.
tests/x_session.sh 1366x768 "$build/bin/gui_production_tour" "$out" laptop
