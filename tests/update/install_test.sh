#!/usr/bin/env bash
# `cmake --install` of a built tree into a temporary prefix: the program folder with its
# marker, libraries and manuals, the bin/ link, and desktop files that the validators accept.
# Usage: install_test.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
app=$prefix/lib/sonavik
check "program in its folder" test -x "$app/sonavik"
check "window module beside it" test -f "$app/sonavik-window.so"
check "installed marker" test -f "$app/installed.txt"
check "lib folder" test -d "$app/lib"
check "English manual" test -f "$app/docs/manual_en.html"
check "French manual" test -f "$app/docs/manual_fr.html"
check "readme" test -f "$app/docs/readme.txt"
check "bin link is relative" test "$(readlink "$prefix/bin/sonavik")" = "../lib/sonavik/sonavik"
check "bin link reaches the program" test "$(readlink -f "$prefix/bin/sonavik")" = "$(readlink -f "$app/sonavik")"
check "icon in the hicolor theme" test -f "$prefix/share/icons/hicolor/scalable/apps/sonavik.svg"
desktop=$prefix/share/applications/sonavik.desktop
metainfo=$prefix/share/metainfo/io.github.brindlecap.Sonavik.metainfo.xml
check "desktop file valid" desktop-file-validate "$desktop"
check "metainfo valid" appstreamcli validate --no-net --pedantic "$metainfo"
check "metainfo launches the desktop file" grep -q "<launchable type=\"desktop-id\">sonavik.desktop<" "$metainfo"
check "desktop file runs the linked program" grep -q "^Exec=sonavik " "$desktop"
# The same layout without a prefix of its own: DESTDIR staging as packagers use it.
stage=$(mktemp -d)
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null 2>&1
check "DESTDIR staging" test -L "$stage/usr/bin/sonavik" -a -x "$stage/usr/lib/sonavik/sonavik"
rm -rf "$stage"
exit $failed
