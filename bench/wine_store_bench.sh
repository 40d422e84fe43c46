#!/usr/bin/env bash
# wine_store_bench.sh [ROUNDS]
# A station's store cost per chip (draw a serial number, commit the record),
# by the Linux store_cost and by store_cost.exe under Wine, alternately in one
# run: SQLite files in one temporary folder, and a private PostgreSQL server
# (fsync on) on 127.0.0.1, which both reach over TCP. Prints each side's
# median in milliseconds and their ratio. Needs the default and windows
# builds (build/default, build/windows) and the PostgreSQL server package.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-3}"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wine-prefix}"
export WINEDEBUG=-all DISPLAY=
work="$(mktemp -d)"
chmod 755 "$work"
# The tests' private server over TCP (Wine's libpq reaches it there), fsync
# on; it stops and removes itself when its input closes.
coproc pg { build/default/bin/pg_server --durable; }
read -r _ <&"${pg[0]}"
read -r url <&"${pg[0]}"
pg_pid=$pg_PID
stop() {
  [ -n "${pg[1]:-}" ] && eval "exec ${pg[1]}>&-"
  wait "$pg_pid" 2>/dev/null || true
  tests/windows/wine_prefix.sh cleanup
  rm -rf "$work"
}
trap stop EXIT
[ -n "$url" ] || { echo "wine_store_bench: pg_server started no server" >&2; exit 1; }
tests/windows/wine_prefix.sh setup

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf "%-12s %12s %12s %8s\n" store linux_ms wine_ms ratio
for store in sqlite postgresql; do
  : >"$work/linux"
  : >"$work/wine"
  for _ in $(seq "$rounds"); do
    if [ "$store" = sqlite ]; then
      build/default/bin/store_cost "$work/linux.db" >>"$work/linux"
      wine build/windows/bin/store_cost.exe "Z:${work//\//\\}\\wine.db" | tr -d '\r' >>"$work/wine"
    else
      build/default/bin/store_cost "$url" >>"$work/linux"
      wine build/windows/bin/store_cost.exe "$url" | tr -d '\r' >>"$work/wine"
    fi
  done
  l=$(median <"$work/linux")
  w=$(median <"$work/wine")
  awk -v s="$store" -v l="$l" -v w="$w" 'BEGIN { printf "%-12s %12.2f %12.2f %8.2f\n", s, l, w, w / l }'
done
