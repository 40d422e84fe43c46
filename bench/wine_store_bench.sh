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
pgbin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)"
as=()
if [ "$(id -u)" = 0 ]; then as=(runuser -u postgres --); fi  # the server refuses root
mkdir "$work/pg"
[ "$(id -u)" = 0 ] && chown postgres "$work/pg"
port="$(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")"
stop() {
  "${as[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  tests/windows/wine_prefix.sh cleanup
  rm -rf "$work"
}
trap stop EXIT
"${as[@]}" "$pgbin/initdb" -D "$work/pg/data" -A trust -U postgres -E UTF8 >/dev/null
"${as[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $work/pg" start >/dev/null
tests/windows/wine_prefix.sh setup
url="postgresql://postgres@127.0.0.1:$port/postgres"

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
