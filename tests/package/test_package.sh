#!/usr/bin/env bash
# test_package.sh BUILD_DIR CPACK VERSION: builds the .deb into a temporary folder,
# unpacks it with dpkg-deb -x and checks what a user gets: the files in their
# places, orvi-tools starting (offscreen) from there and finding its models and
# resources below its own prefix, orvi-sync answering --version, the systemd unit
# naming the installed program, the menu entry and the AppStream data valid.
set -u
build="$1" cpack="$2" version="$3"
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg-deb is missing, so the package cannot be unpacked and checked here"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/orvi-package-test.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home/.orvi" "$tmp/home/.run"
chmod 700 "$tmp/home/.run"
# The installed program must not reach out anywhere while it is checked.
printf '{"update_api_url": "http://127.0.0.1:9"}\n' > "$tmp/home/.orvi/config.json"

echo "== cpack"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" > "$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  fail "cpack could not build the package"
fi
deb="$tmp/out/orvi-tools_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$tmp/out"; fail "no orvi-tools_${version}_amd64.deb"; }

echo "== control"
control="$(dpkg-deb -f "$deb")"
echo "$control"
[ "$(dpkg-deb -f "$deb" Package)" = "orvi-tools" ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "amd64" ] || fail "architecture"
# Dependencies come from the shared libraries the programs need.
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6core6 libqt6widgets6 libcurl4 libqt6keychain1; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib"
done

echo "== files"
dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x"
usr="$tmp/root/usr"
for f in bin/orvi-tools bin/orvi-sync \
         share/orvi-tools/models/shape_predictor_5_face_landmarks.dat \
         share/orvi-tools/models/dlib_face_recognition_resnet_model_v1.dat \
         share/orvi-tools/orvi_logo.svg share/orvi-tools/orvi_icon.png \
         share/applications/orvi-tools.desktop \
         share/icons/hicolor/scalable/apps/orvi-tools.svg \
         share/icons/hicolor/48x48/apps/orvi-tools.png \
         share/icons/hicolor/128x128/apps/orvi-tools.png \
         share/icons/hicolor/256x256/apps/orvi-tools.png \
         share/metainfo/app.orvi.tools.metainfo.xml \
         lib/systemd/user/orvi-sync.service \
         share/doc/orvi-tools/copyright share/doc/orvi-tools/changelog.gz \
         share/man/man1/orvi-tools.1.gz share/man/man1/orvi-sync.1.gz; do
  [ -s "$usr/$f" ] || fail "missing /usr/$f"
done
[ "$(ls "$usr/bin" | tr '\n' ' ')" = "orvi-sync orvi-tools " ] || fail "unexpected programs in /usr/bin: $(ls "$usr/bin")"
for m in shape_predictor_5_face_landmarks.dat dlib_face_recognition_resnet_model_v1.dat; do
  cmp -s "$usr/share/orvi-tools/models/$m" "$build/bin/models/$m" || fail "$m differs from the verified model"
done
for size in 48 128 256; do
  png="$usr/share/icons/hicolor/${size}x${size}/apps/orvi-tools.png"
  # PNG header: width and height are the big-endian words at bytes 16 and 20.
  dims="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')"
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size} is $dims"
done
grep -qx "ExecStart=/usr/bin/orvi-sync" "$usr/lib/systemd/user/orvi-sync.service" || fail "unit does not start /usr/bin/orvi-sync"
grep -qx "Restart=on-failure" "$usr/lib/systemd/user/orvi-sync.service" || fail "unit does not restart on failure"

echo "== orvi-sync --version"
out="$(HOME="$tmp/home" "$usr/bin/orvi-sync" --version)" || fail "orvi-sync --version failed"
echo "$out"
[ "$out" = "orvi-sync $version" ] || fail "orvi-sync --version said: $out"

echo "== orvi-tools --check-install (offscreen)"
out="$(cd "$tmp" && HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/home/.run" QT_QPA_PLATFORM=offscreen \
       timeout 120 "$usr/bin/orvi-tools" --check-install 2>"$tmp/tools.err")"
rc=$?
echo "$out"
[ $rc -eq 0 ] || { cat "$tmp/tools.err"; fail "orvi-tools --check-install ended with $rc"; }
echo "$out" | grep -qxF "models: $usr/share/orvi-tools/models" || fail "models not found below the package's prefix"
echo "$out" | grep -qxF "resources: $usr/share/orvi-tools" || fail "resources not found below the package's prefix"

echo "== validators"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$usr/share/applications/orvi-tools.desktop" || fail "desktop-file-validate"
  echo "desktop-file-validate: ok"
else
  echo "SKIPPED part: desktop-file-validate is missing (apt-get install desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$usr/share/metainfo/app.orvi.tools.metainfo.xml" || fail "appstreamcli validate"
else
  echo "SKIPPED part: appstreamcli is missing (apt-get install appstream)"
fi
if command -v systemd-analyze >/dev/null 2>&1; then
  # Checks the unit's syntax; the program path is the unpacked one's.
  sed "s#/usr/bin/orvi-sync#$usr/bin/orvi-sync#" "$usr/lib/systemd/user/orvi-sync.service" > "$tmp/orvi-sync.service"
  if ! systemd-analyze verify "$tmp/orvi-sync.service" > "$tmp/verify.log" 2>&1; then
    cat "$tmp/verify.log"
    grep -q "orvi-sync.service" "$tmp/verify.log" && fail "systemd-analyze verify"
  fi
  echo "systemd-analyze verify: ok"
fi
echo "package contents: ok"
