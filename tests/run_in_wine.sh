#!/usr/bin/env bash
# Runs one Windows test program under Wine in a Wine prefix of its own (a copy of
# the template that scripts/test-windows prepares), so every test has its own user
# profile (%USERPROFILE%\.orvi) and credential store, removed afterwards.
#   run_in_wine.sh PROGRAM.exe [ARGS...]
# Environment: ORVI_WINE_TEMPLATE (the template prefix), ORVI_WINE_PATH (folders of
# the DLLs, ';'-separated Windows paths); QT_* variables reach the program.
# ORVI_WINE_X11=1: Wine draws on the X display ORVI_WINE_DISPLAY (default: no display).
set -u
template="${ORVI_WINE_TEMPLATE:?ORVI_WINE_TEMPLATE is not set}"
wine="${ORVI_WINE:-/usr/lib/wine/wine64}"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/orvi-wine-test.XXXXXX")"
export WINEPREFIX="$tmp/prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
export WINEPATH="${ORVI_WINE_PATH:-}"
cleanup() {
  WINEPREFIX="$tmp/prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
wine_prefix_from_template "$template" "$WINEPREFIX"
wine_prefix_forward_qt "$WINEPREFIX"
if [ "${ORVI_WINE_X11:-}" = 1 ]; then
  # Windows drawn on an X display (the one scripts/test-windows starts) instead of none.
  export DISPLAY="${ORVI_WINE_DISPLAY:?ORVI_WINE_DISPLAY names no X display for this test}"
  wine_prefix_use_x11 "$WINEPREFIX"
fi
"$wine" "$@"
rc=$?
# Let the test's own wineserver end before the prefix is removed.
wineserver -w >/dev/null 2>&1 || true
exit $rc
