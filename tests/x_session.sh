#!/usr/bin/env bash
# x_session.sh WIDTHxHEIGHT COMMAND [ARGS...]
# Runs COMMAND on an Xvfb screen of its own (24-bit) with twm as window
# manager when it is installed, so that screenshots show window frames.
# COMMAND's exit code is the result.
set -euo pipefail
size="$1"
shift
if [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s "-screen 0 ${size}x24" "$0" "$size" --inside "$@"
fi
shift
if command -v twm >/dev/null; then
  twmrc="$(mktemp)"
  trap 'rm -f "$twmrc"' EXIT
  # twm leaves dialogs (transient windows) undecorated unless told; its title
  # font is the X server's own "fixed", which Xvfb carries.
  cat >"$twmrc" <<'TWMRC'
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
  LANG=C LC_ALL=C twm -f "$twmrc" 2>/dev/null &
  sleep 1
fi
"$@"
