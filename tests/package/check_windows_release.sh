#!/usr/bin/env bash
# Checks the Windows release as a user gets it, under Wine:
#   check_windows_release.sh ARCHIVE.zip SETUP.exe WINE-TEMPLATE
# - the archive holds one folder "orvi Tools" with both programs, the models, and every DLL
#   that a program or plugin inside imports (or a system DLL), nothing of the build tree;
# - from the unpacked archive, "orvi-sync.exe --help" runs and "orvi Speaker Detection.exe
#   --check-install" finds its models and resources;
# - the installer installs silently per user (folder, Start menu entry, uninstall entry), and
#   the uninstaller removes what it installed and leaves %USERPROFILE%\.orvi and files of the
#   user alone.
# Prints one line per check and "N passed, N failed" last; exit code 1 when a check failed.
set -u
zip="$1" setup="$2" template="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/wine_prefix.sh"
wine=/usr/lib/wine/wine64
objdump=x86_64-w64-mingw32-objdump
tmp="$(mktemp -d "${TMPDIR:-/tmp}/orvi-release-check.XXXXXX")"
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$tmp"' EXIT
source "$here/checks.sh"

# --- the archive ----------------------------------------------------------------------------
mkdir -p "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$zip")
app="$tmp/unpacked/orvi Tools"
one_folder() { [ "$(ls -A "$tmp/unpacked")" = "orvi Tools" ]; }
check "the archive holds the one folder 'orvi Tools'" one_folder
has_files() {
  local f; for f in "orvi Speaker Detection.exe" orvi-sync.exe platforms/qwindows.dll \
    models/shape_predictor_5_face_landmarks.dat models/dlib_face_recognition_resnet_model_v1.dat \
    orvi.ico orvi_logo.png; do [ -f "$app/$f" ] || { echo "missing: $f"; return 1; }; done
}
check "programs, platform plugin, models and resources are there" has_files
nothing_of_the_build() {
  local found; found="$(cd "$app" && find . \( -iname 'test_*' -o -iname 'bench_*' -o -iname 'Qt6Test.dll' \
    -o -iname 'orvi-devproxy*' -o -iname '*.a' -o -iname '*.cmake' -o -iname 'CMake*' \))"
  [ -z "$found" ] || { echo "$found"; return 1; }
}
check "nothing of the build tree (tests, benchmarks, stand-in server, build files)" nothing_of_the_build
imports_resolve() {
  local sys="$WINEPREFIX/drive_c/windows/system32" bad=0 f dll
  while IFS= read -r -d '' f; do
    while IFS= read -r dll; do
      [ -f "$app/$dll" ] && continue
      # System DLLs: those of the Windows installation (looked up without regard to case).
      [ -n "$(find "$sys" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
      case "${dll,,}" in api-ms-win-*) continue ;; esac
      echo "${f#"$app/"} imports $dll, which is neither in the folder nor a system DLL"; bad=1
    done < <("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r')
  done < <(find "$app" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  return $bad
}
wine_template_make "$template"
wine_prefix_from_template "$template" "$WINEPREFIX"
check "every DLL a program or plugin imports is in the folder or is a system DLL" imports_resolve

sync_help() {
  local out; out="$("$wine" "$app/orvi-sync.exe" --help 2>&1)" || { echo "$out"; return 1; }
  echo "$out" | grep -q -- "--once" || { echo "$out"; return 1; }
}
check "orvi-sync.exe --help runs from the unpacked archive" sync_help
check_install() {
  # The window starts on the offscreen platform, says where it found its files and ends.
  local out; out="$(QT_QPA_PLATFORM=offscreen "$wine" "$app/orvi Speaker Detection.exe" --check-install 2>&1)"
  local rc=$?
  echo "$out"
  [ $rc = 0 ] && echo "$out" | grep -q "models: .*orvi Tools"
}
# Wine drops QT_* from the environment: the platform reaches the program through the registry.
QT_QPA_PLATFORM=offscreen wine_prefix_forward_qt "$WINEPREFIX"
check "orvi Speaker Detection.exe --check-install finds models and resources" check_install

# --- the installer --------------------------------------------------------------------------
profile="$WINEPREFIX/drive_c/users/$(id -un)"
[ -d "$profile" ] || profile="$(ls -d "$WINEPREFIX"/drive_c/users/*/ | grep -v Public | head -n 1)"
profile="${profile%/}"
installed="$profile/AppData/Local/Programs/orvi Tools"
menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/orvi Tools/orvi Tools.lnk"
install() { "$wine" "$setup" /S && wineserver -w; }
check "the installer runs silently" install
installed_files() {
  [ -f "$installed/orvi Speaker Detection.exe" ] && [ -f "$installed/uninstall.exe" ] &&
    [ -f "$installed/models/dlib_face_recognition_resnet_model_v1.dat" ] &&
    diff <(cd "$app" && find . -type f | sort) <(cd "$installed" && find . -type f ! -name uninstall.exe | sort)
}
check "it installs per user into %LOCALAPPDATA%\\Programs\\orvi Tools, the archive's files exactly" installed_files
check "with a Start menu entry" test -f "$menu"
uninstall_entry() { grep -q 'Uninstall\\\\orvi-tools\]' "$WINEPREFIX/user.reg"; }
check "and an uninstall entry for the user" uninstall_entry

mkdir -p "$profile/.orvi"
echo '{"language": "de"}' >"$profile/.orvi/config.json"
echo "notes of the operator" >"$installed/operator-notes.txt"
# The uninstaller copies itself away and runs from there; wineserver -w waits for it.
uninstall() { "$wine" "$installed/uninstall.exe" /S && wineserver -w; }
check "the uninstaller runs silently" uninstall
removed() {
  local left; left="$(cd "$installed" && find . -type f ! -name operator-notes.txt)"
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
}
check "it removes every file it installed" removed
check "and keeps a file the user put into the folder" test -f "$installed/operator-notes.txt"
check "and keeps %USERPROFILE%\\.orvi" test -f "$profile/.orvi/config.json"
check "and removes the Start menu entry" test ! -e "$menu"
no_uninstall_entry() { ! grep -q 'Uninstall\\\\orvi-tools\]' "$WINEPREFIX/user.reg"; }
check "and the uninstall entry" no_uninstall_entry

checks_summary
