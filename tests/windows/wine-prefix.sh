#!/bin/sh
# Makes the Wine prefix $WINEPREFIX ready for the tests that share it, and leaves its server
# running until the fixture's cleanup stops it. A server left to itself ends three seconds after
# its last program, and a test whose program starts just then finds it gone ("recvmsg:
# Connection reset by peer"); this one waits ten minutes, so it still ends by itself where a run
# is cut short before the cleanup. The Windows services the prefix starts stay as long as its
# server, so they must not hold the output CTest waits on: wineboot writes to a log, shown where
# it fails.
# Usage: wine-prefix.sh WINE64 WINESERVER [DLL]; with DLL, a new prefix whose system32 holds it.
set -eu
wine64=$1
wineserver=$2
dll=${3-}
if [ -n "$dll" ]; then
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$WINEPREFIX"
# A server that already serves the prefix is left as it is.
"$wineserver" -p600 </dev/null >/dev/null 2>&1 || true
log=$WINEPREFIX-setup.log
if ! "$wine64" wineboot -i </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
if [ -n "$dll" ]; then
  cp "$dll" "$WINEPREFIX/drive_c/windows/system32/dwmapi.dll"
fi
