#!/usr/bin/env bash
# Runs one Windows test program under Wine in a Wine prefix of its own (a copy of
# the template that scripts/test-windows prepares), so every test has its own user
# profile (%USERPROFILE%\.orvi) and credential store, removed afterwards.
#   run_in_wine.sh PROGRAM.exe [ARGS...]
# Environment: ORVI_WINE_TEMPLATE (the template prefix), ORVI_WINE_PATH (folders of
# the DLLs, ';'-separated Windows paths), QT_PLUGIN_PATH (a Windows path).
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
# Hard links for the system files (Wine replaces what it changes by renaming a new
# file over it); the registry and the user profile are copied.
cp -al "$template" "$WINEPREFIX"
rm -f "$WINEPREFIX"/*.reg "$WINEPREFIX"/.update-timestamp
cp -p "$template"/*.reg "$template"/.update-timestamp "$WINEPREFIX"/ 2>/dev/null
rm -rf "$WINEPREFIX/drive_c/users"
cp -a "$template/drive_c/users" "$WINEPREFIX/drive_c/users"
# Wine keeps the host's QT_* variables from Windows programs (they are meant for a
# Linux Qt): the test's own (offscreen platform, logging to the standard streams)
# go into the user's environment in the registry, which every program of the
# prefix starts with.
qt_vars="$(env | grep -E '^QT_[A-Za-z0-9_]*=' || true)"
if [ -n "$qt_vars" ]; then
  QT_VARS="$qt_vars" python3 - "$WINEPREFIX/user.reg" <<'PY'
import os, sys
path = sys.argv[1]
lines = open(path, encoding="utf-8").read().split("\n")
def reg(s): return s.replace("\\", "\\\\").replace('"', '\\"')
entries = []
for item in os.environ["QT_VARS"].split("\n"):
    name, _, value = item.partition("=")
    entries.append(f'"{reg(name)}"="{reg(value)}"')
at = next(i for i, l in enumerate(lines) if l.startswith("[Environment] "))
at += 2 if lines[at + 1].startswith("#time=") else 1
lines[at:at] = entries
open(path, "w", encoding="utf-8").write("\n".join(lines))
PY
fi
"$wine" "$@"
rc=$?
# Let the test's own wineserver end before the prefix is removed.
wineserver -w >/dev/null 2>&1 || true
exit $rc
