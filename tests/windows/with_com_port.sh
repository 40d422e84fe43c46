#!/usr/bin/env bash
# with_com_port.sh COMN PEER -- COMMAND...
# Starts PEER (a program that prints the path of its pty as its first line),
# maps the pty as port COMN of the private Wine prefix (a dosdevices link, the
# way Wine maps serial ports), runs COMMAND with VESK_TEST_PORT=COMN and stops
# PEER with SIGTERM afterwards. COMMAND's exit code is the result.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private prefix}"
export WINEDEBUG="${WINEDEBUG--all}" DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
port="$1"
peer="$2"
shift 2
[ "${1:-}" = "--" ] && shift

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
$peer >"$out" &
peerPid=$!
stopPeer() { kill -TERM "$peerPid" 2>/dev/null && wait "$peerPid" 2>/dev/null || true; }
trap 'stopPeer; rm -f "$out"' EXIT
for _ in $(seq 100); do
  [ -s "$out" ] && break
  sleep 0.05
done
pty="$(head -n1 "$out")"
if [ ! -e "$pty" ]; then
  echo "with_com_port: $peer printed no pty" >&2
  exit 1
fi
link="$WINEPREFIX/dosdevices/$(echo "$port" | tr 'A-Z' 'a-z')"
ln -sfn "$pty" "$link"
status=0
VESK_TEST_PORT="$port" "$@" || status=$?
rm -f "$link"
exit "$status"
