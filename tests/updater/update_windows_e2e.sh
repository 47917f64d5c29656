#!/usr/bin/env bash
# The Windows update path end to end, under Wine:
#   update_windows_e2e.sh BUILD_DIR VERSION
# An installation made of the release archive of scripts/package-windows (made here when it is
# missing, older than the build or not signed by the SHA-1 test certificate) whose
# "orvi Speaker Detection.exe" is update_e2e_driver, signed like the release, is the running
# program. orvi-devproxy serves a newer release with a macOS and a Windows asset. The driver
# checks, downloads (digest checked), verifies every signature and starts the update script;
# Wine's cmd runs it: it waits for the driver to end, copies the new version over the
# installation, starts it and removes its extraction folder; the next start cleans up the rest.
# Before that, archives with one DLL unsigned, signed by another trusted certificate, signed by
# an untrusted one and changed after signing are refused and leave the installation as it was.
# The test certificate is a SHA-1 one trusted in the prefix's CurrentUser\Root: Wine 8's
# WinVerifyTrust judges the chain of such a certificate (of a SHA-256 one it does not).
# Wine 8 has no timeout.exe, which the script calls: the prefix gets a stand-in.
# Prints one line per check and "N passed, N failed" last.
set -u
build="$1" version="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$here/.." && pwd)"
source "$here/wine_prefix.sh"
wine=/usr/lib/wine/wine64
bin="$build/bin"
release="$build/release"
zip="$release/orvi-tools-$version-Windows-x64.zip"
cert="$build/signing/test-cert-sha1.pem" key="$build/signing/test-key-sha1.pem"
fail() { echo "FAIL: $*"; exit 1; }

# --- the release archive, signed with the SHA-1 test certificate -------------------------------
if [ ! -f "$zip" ] || ! cmp -s "$cert" "$release/signing-cert.pem" || [ "$bin/orvi Speaker Detection.exe" -nt "$zip" ]; then
  echo "making the release archive (scripts/package-windows --no-check with the SHA-1 test certificate)"
  ORVI_SIGN_CERT="" ORVI_SIGN_KEY="" ORVI_SIGN_CERT_HASH=sha1 ORVI_WINDOWS_BUILD_DIR="$build" \
    "$root/scripts/package-windows" --no-check >"${TMPDIR:-/tmp}/orvi-update-e2e-package.log" 2>&1 ||
    { tail -n 30 "${TMPDIR:-/tmp}/orvi-update-e2e-package.log"; fail "scripts/package-windows failed"; }
fi
cmp -s "$cert" "$release/signing-cert.pem" || fail "the release is not signed by $cert"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/orvi-update-e2e.XXXXXX")"
export WINEPREFIX="$tmp/prefix" WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
proxy_pid=""
stop_proxy() { [ -z "$proxy_pid" ] || { kill "$proxy_pid" 2>/dev/null; wait "$proxy_pid" 2>/dev/null; proxy_pid=""; }; }
trap 'stop_proxy; wineserver -k >/dev/null 2>&1; rm -rf "$tmp"' EXIT
source "$here/checks.sh"
CHECK_SHOW='^(  SECURITY|  Update script|await:)'  # what a passing check showed

wine_template_make "$build/wine-template"
wine_prefix_from_template "$build/wine-template" "$WINEPREFIX"
wine_prefix_forward_qt "$WINEPREFIX"
sys32="$WINEPREFIX/drive_c/windows/system32"
# A new file of this prefix only (the template's files are hard links: never written to).
[ -e "$sys32/timeout.exe" ] || cp "$bin/timeout_standin.exe" "$sys32/timeout.exe"
user="$(id -un)"
profile="$WINEPREFIX/drive_c/users/$user"
[ -d "$profile" ] || fail "no user profile in the prefix"
temp="$profile/AppData/Local/Temp"
install="$profile/AppData/Local/Programs/orvi Tools"
install_win="C:\\users\\$user\\AppData\\Local\\Programs\\orvi Tools"

# --- certificates --------------------------------------------------------------------------------
make_cert() {  # make_cert NAME: a SHA-1 code signing certificate of its own
  openssl req -x509 -sha1 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$1/O=elsewhere" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/$1-key.pem" -out "$tmp/$1-cert.pem" 2>/dev/null
}
make_cert other-trusted && make_cert untrusted || fail "openssl cannot make the other certificates"
trust() { "$wine" "$bin/update_e2e_driver.exe" trust "Z:$1"; }
check "the release's test certificate is trusted in CurrentUser\\Root" trust "$cert"
check "another certificate is trusted in CurrentUser\\Root as well" trust "$tmp/other-trusted-cert.pem"

# --- the installation, with the driver as the running program ------------------------------------
mkdir -p "$tmp/new" "$(dirname "$install")"
(cd "$tmp/new" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
new="$tmp/new/orvi Tools"
cp -a "$new" "$install"
rm "$install/orvi Speaker Detection.exe"
osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "orvi Tools" -in "$bin/update_e2e_driver.exe" \
  -out "$install/orvi Speaker Detection.exe" >/dev/null || fail "cannot sign the driver"
listing() { (cd "$install" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
listing >"$tmp/installed-before.txt"

# --- the release feed ------------------------------------------------------------------------------
next="$(echo "$version" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')"
asset="orvi-tools-$next-Windows-x64.zip"
mkdir -p "$tmp/feed" "$profile/.orvi"
serve() {  # serve ARCHIVE: orvi-devproxy serves it as the newest release's Windows asset
  stop_proxy
  ln -sf "$1" "$tmp/feed/update.zip"
  cat >"$tmp/feed/scenario.json" <<EOF
{"release": {"tag_name": "v$next", "body": "orvi Tools $next",
  "assets": [{"name": "orvi-tools-$next-macOS.zip", "size": 1000},
             {"name": "$asset", "file": "update.zip"}]}}
EOF
  : >"$tmp/proxy.log"
  "$wine" "$bin/orvi-devproxy.exe" --scenario "Z:$tmp/feed/scenario.json" >"$tmp/proxy.log" 2>&1 &
  proxy_pid=$!
  local port="" i
  for i in $(seq 300); do
    port="$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$tmp/proxy.log" | tr -d '\r')"
    [ -n "$port" ] && break
    kill -0 "$proxy_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || fail "orvi-devproxy did not start: $(cat "$tmp/proxy.log")"
  printf '{"update_api_url": "http://127.0.0.1:%s"}\n' "$port" >"$profile/.orvi/config.json"
}
run_update() {  # the running program checks, downloads and installs; its output in $tmp/update.log
  "$wine" "$install/orvi Speaker Detection.exe" update >"$tmp/update.log" 2>&1
  echo $? >"$tmp/update.rc"
  tr -d '\r' <"$tmp/update.log" >"$tmp/update.txt"
}
no_extraction_left() {
  local left; left="$(find "$temp" -maxdepth 1 -name 'orvi_extract_*')"
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
}
untouched() { listing | diff "$tmp/installed-before.txt" -; }

# --- refused archives ------------------------------------------------------------------------------
variant() {  # variant NAME: a copy of the release tree in $tmp/variant/NAME, archived by archive_variant
  rm -rf "$tmp/variant"; mkdir -p "$tmp/variant"; cp -a "$new" "$tmp/variant/"
}
archive_variant() { "$root/scripts/zip-folder" "$tmp/variant.zip" "$tmp/variant" "orvi Tools"; }
dll="libzip.dll"
refused() {  # refused WHAT EXPECTED-DETAIL: the update is refused with the signature line
  local what="$1" detail="$2"
  archive_variant || fail "cannot archive the $what variant"
  serve "$tmp/variant.zip"
  run_update
  shown_refusal() {
    cat "$tmp/update.txt"
    [ "$(cat "$tmp/update.rc")" = 3 ] &&
      grep -qF "  SECURITY: Code signature verification failed: $dll: $detail" "$tmp/update.txt"
  }
  check "$what: refused with the signature line" shown_refusal
  check "$what: the installation is untouched" untouched
  check "$what: the extraction folder is removed" no_extraction_left
}

variant
rm "$tmp/variant/orvi Tools/$dll"
osslsigncode remove-signature -in "$new/$dll" -out "$tmp/variant/orvi Tools/$dll" >/dev/null || fail "remove-signature"
refused "a DLL without signature" "WinVerifyTrust 0x800B0100"

variant
rm "$tmp/variant/orvi Tools/$dll"
osslsigncode remove-signature -in "$new/$dll" -out "$tmp/unsigned.dll" >/dev/null &&
  osslsigncode sign -certs "$tmp/other-trusted-cert.pem" -key "$tmp/other-trusted-key.pem" -h sha256 \
    -in "$tmp/unsigned.dll" -out "$tmp/variant/orvi Tools/$dll" >/dev/null || fail "signing with the other certificate"
refused "a DLL signed by another trusted certificate" "signer 'other-trusted'"

variant
rm "$tmp/variant/orvi Tools/$dll"
osslsigncode sign -certs "$tmp/untrusted-cert.pem" -key "$tmp/untrusted-key.pem" -h sha256 \
  -in "$tmp/unsigned.dll" -out "$tmp/variant/orvi Tools/$dll" >/dev/null || fail "signing with the untrusted certificate"
refused "a DLL signed by an untrusted certificate" "WinVerifyTrust 0x800B0109"

variant
# One byte of the code changed after signing (the first byte of the .text section's data).
text_at="$(x86_64-w64-mingw32-objdump -h "$new/$dll" | awk '$2 == ".text" { print $6; exit }')"
[ -n "$text_at" ] || fail "no .text section in $dll"
offset=$((16#$text_at + 16))
printf '\x90' | dd of="$tmp/variant/orvi Tools/$dll" bs=1 seek="$offset" conv=notrunc status=none
refused "a signed DLL changed afterwards" "WinVerifyTrust 0x80096010"

# --- the update ------------------------------------------------------------------------------------
serve "$zip"
run_update
stop_proxy
script_started() {
  cat "$tmp/update.txt"
  [ "$(cat "$tmp/update.rc")" = 0 ] && grep -qx "update: $next $asset" "$tmp/update.txt" &&
    grep -q '^  Downloaded update: C:\\users\\.*\\Temp\\orvi_update_.*\\'"$asset"' (' "$tmp/update.txt" &&
    grep -q '^  Update script launched: C:\\users\\.*\\Temp\\orvi_extract_.*\\_orvi_update.bat$' "$tmp/update.txt"
}
check "the Windows asset is chosen, downloaded, verified and the update script started" script_started
await() { "$wine" "$bin/update_e2e_driver.exe" await "$install_win"; }
check "the script replaces the installation, starts the new version and empties its folder; the next start cleans up" await
replaced() { diff <(cd "$new" && find . -type f -print0 | sort -z | xargs -0 sha256sum) <(listing); }
check "the installation is now the new version, file for file" replaced

checks_summary
