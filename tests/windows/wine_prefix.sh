#!/usr/bin/env bash
# wine_prefix.sh setup|window|serve|cleanup: the private Wine prefixes the Windows
# tests run in ($WINEPREFIX, inside the build folder).
#   setup    creates the shared prefix once (the first wineboot takes a while)
#            and starts one wineserver that every test without a window reuses.
#   window   readies the window tests' own prefix, which no program without a
#            display may touch: its desktop process takes the display of the
#            program that starts it, and while it lives every program of the
#            prefix creates its windows on it, so a desktop started without a
#            display fails every CreateWindow (error 1400). Whatever this
#            starts has ended when it returns.
#   serve    starts the prefix's wineserver, detached from the caller's
#            output, with no program in it yet.
#   cleanup  stops the prefix's wineserver and every program in it.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private prefix}"
export WINEDEBUG="${WINEDEBUG--all}" DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="

boot() {
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
  fi
}

# The window's fonts (Liberation Sans for the dialogs' faces, WenQuanYi Micro
# Hei for Chinese), once per prefix.
fonts() {
  # Wine finds a linked font by its file name in the prefix's own folder.
  local wqy=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
  local dir="$WINEPREFIX/drive_c/windows/Fonts"
  if [ -f "$wqy" ] && [ ! -e "$dir/wqy-microhei.ttc" ]; then
    mkdir -p "$dir" && ln -s "$wqy" "$dir/wqy-microhei.ttc"
  fi
  # regedit reads a "Version 5.00" file's multi-strings as UTF-16, the file's
  # own encoding on Windows: from UTF-8 it widens each byte and the font links
  # name no file. So it gets the file in UTF-16, and a prefix that holds such
  # a widened link is set right.
  if ! grep -q '"Tahoma"=str(7):"wqy-microhei.ttc,WenQuanYi Micro Hei' \
       "$WINEPREFIX/system.reg" 2>/dev/null; then
    iconv -f UTF-8 -t UTF-16 "$(dirname "$0")/wine_fonts.reg" >"$WINEPREFIX/drive_c/wine_fonts.reg"
    wine regedit /S 'C:\wine_fonts.reg' </dev/null >/dev/null 2>&1
  fi
}

# Detached from ctest's pipes, which would otherwise stay open as long as the
# server lives, and from its output, where a killed server dumps its objects.
# It returns once the server listens; the server waits 30 s for a first
# program. A server that already runs (a new prefix's first wineboot leaves
# one behind) refuses to start a second one, and serves instead.
serve() {
  setsid -w wineserver -p 30 </dev/null >/dev/null 2>&1 || true
}

case "${1:-}" in
  setup)
    # A new prefix's first wineboot leaves its own short-lived server behind;
    # once it has gone, the server every test reuses starts, so no test's
    # program meets a server that is shutting down.
    fresh=0
    [ -f "$WINEPREFIX/system.reg" ] || fresh=1
    boot
    [ "$fresh" = 0 ] || wineserver -w
    serve
    # Wine's own services start with the first program and would inherit that
    # program's output: start them here, detached too.
    setsid wineboot </dev/null >/dev/null 2>&1
    fonts
    ;;
  window)
    # A run that was killed may have left programs behind.
    wineserver -k >/dev/null 2>&1 || true
    boot
    fonts
    # The registry reaches the disk when the server ends, and so does the
    # desktop the steps above started without a display.
    wineserver -w
    ;;
  serve)
    serve
    ;;
  cleanup)
    wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 setup|window|serve|cleanup" >&2
    exit 2
    ;;
esac
