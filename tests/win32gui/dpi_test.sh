#!/usr/bin/env bash
# dpi_test.sh TEST_EXE [DPI...]
# The window's geometry tests at each DPI (default 120 144 192), set as a
# Windows user sets the display's scale: LogPixels of the window tests' own
# prefix ($WINEPREFIX), which each new program reads as it starts. The value
# goes again afterwards, so the other tests run at 96 dpi. No chip answers:
# the ports are only listed.
set -euo pipefail
exe="$1"
shift
dpis=("$@")
[ "${#dpis[@]}" -gt 0 ] || dpis=(120 144 192)
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$here/../windows/wine_prefix.sh"
work="$(mktemp -d)"
trap '"$prefix" cleanup; rm -rf "$work"' EXIT
"$prefix" serve

# One display for every run: the prefix's desktop takes the display of its
# first program, so reg, too, runs on it.
cat >"$work/runs" <<RUNS
#!/usr/bin/env bash
set -eu
key='HKCU\\Control Panel\\Desktop'
status=0
for dpi in ${dpis[*]}; do
  wine reg add "\$key" /v LogPixels /t REG_DWORD /d "\$dpi" /f >/dev/null
  echo "dpi_test: \$dpi dpi"
  VESK_EXPECT_DPI="\$dpi" wine "$exe" \
    --gtest_filter='WindowTest.RunsPerMonitor*:WindowTest.Every*:WindowTest.ProductionHeader*' || status=1
done
wine reg delete "\$key" /v LogPixels /f >/dev/null
exit \$status
RUNS
chmod +x "$work/runs"
VESK_TEST_PORT=COM5 VESK_SILENT_PORT=COM6 VESK_CONSOLE_PORT=COM7 VESK_REMOVAL_PORT=COM8 \
  VESK_CLOSE_PORT=COM9 VESK_QUIET_PORT=COM10 xvfb-run -a -s "-screen 0 1920x1440x24" "$work/runs"
