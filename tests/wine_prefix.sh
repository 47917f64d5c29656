# Shell functions for Wine prefixes made from the template that scripts/test-windows
# prepares (sourced by run_in_wine.sh and the release check).
#   wine_template_make DIR: the template (created once; the first start takes seconds)
#   wine_prefix_from_template TEMPLATE DIR: DIR becomes a prefix of its own
#   wine_prefix_forward_qt DIR: the caller's QT_* variables reach DIR's programs
#   wine_prefix_use_x11 DIR: DIR's programs draw on the X display of $DISPLAY

wine_template_make() {
  local dir="$1"
  [ -f "$dir/system.reg" ] && return 0
  rm -rf "$dir"
  (
    export WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    # No display: Wine's null graphics driver (windows exist, nothing is drawn; Qt draws offscreen).
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
    wineserver -w
  )
}

wine_prefix_from_template() {
  local template="$1" dir="$2"
  # Hard links for the system files (Wine replaces what it changes by renaming a new
  # file over it); the registry and the user profile are copied.
  cp -al "$template" "$dir"
  rm -f "$dir"/*.reg "$dir"/.update-timestamp
  cp -p "$template"/*.reg "$template"/.update-timestamp "$dir"/ 2>/dev/null
  rm -rf "$dir/drive_c/users"
  cp -a "$template/drive_c/users" "$dir/drive_c/users"
}

# Wine keeps the host's QT_* variables from Windows programs (they are meant for a
# Linux Qt): the caller's own (offscreen platform, logging to the standard streams)
# go into the user's environment in the registry, which every program of the
# prefix starts with.
wine_prefix_forward_qt() {
  local dir="$1" qt_vars
  qt_vars="$(env | grep -E '^QT_[A-Za-z0-9_]*=' || true)"
  [ -n "$qt_vars" ] || return 0
  QT_VARS="$qt_vars" python3 - "$dir/user.reg" <<'PY'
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
}

# The template has Wine's null graphics driver; this prefix gets the X11 driver back.
wine_prefix_use_x11() {
  python3 - "$1/user.reg" <<'PY'
import sys
path = sys.argv[1]
lines = open(path, encoding="utf-8").read().split("\n")
lines = [l for l in lines if l != '"Graphics"="null"']
open(path, "w", encoding="utf-8").write("\n".join(lines))
PY
}
