#!/usr/bin/env bash
# Builds the Debian package of the tree: build-deb/sonavik_<version>_<arch>.deb, with the
# layout `cmake --install` makes under /usr (the program folder /usr/lib/sonavik with its
# window module, "installed.txt", "lib" and "docs"; /usr/bin/sonavik; the desktop file, icon
# and AppStream metadata), then checks it with lintian.
#
#   bash scripts/package-deb.sh            build (Release), package, lintian
#   SONAVIK_DEB_BUILD=DIR                  build folder (default build-deb)
#   SONAVIK_DEB_NO_LINTIAN=1               skip lintian
#
# Depends: what dpkg-shlibdeps finds the program and its window module linked against, and
# the packages of the libraries the program opens itself at run time (FFmpeg's, FluidSynth,
# libopenmpt, libmpv, libmysofa), found by the files this machine has for them. Recommends:
# what only some features need. Prints the package's path (and only that) on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh >&2
build=${SONAVIK_DEB_BUILD:-build-deb}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DSONAVIK_SANITIZE=OFF -DSONAVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target sonavik sonavik_window >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
stage=$build/deb-root
rm -rf "$stage"
DESTDIR=$root/$stage cmake --install "$build" --strip >/dev/null
find "$stage" -type d -exec chmod 0755 {} +
gzip -9n "$stage/usr/share/man/man1/sonavik.1"
# An empty folder is what the program looks in for libraries of its own: keep it, say why.
echo "Libraries the program loads at run time may be placed here." >"$stage/usr/lib/sonavik/lib/README"

docs=$stage/usr/share/doc/sonavik
mkdir -p "$docs"
cat >"$docs/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Sonavik
Source: https://github.com/brindlecap/Sonavik

Files: *
Copyright: $(date -u +%Y) The Sonavik developers
License: all-rights-reserved
 The Sonavik developers have not yet chosen a licence for this program.
EOF
changes=$(git log -n 10 --format='  * %s' 2>/dev/null | cut -c1-78 || true)
{
  echo "sonavik ($version) unstable; urgency=medium"
  echo
  echo "${changes:-  * Package of the source tree.}"
  echo
  echo " -- The Sonavik developers <maintainers@users.noreply.github.com>  $(date -uR)"
} | gzip -9n >"$docs/changelog.gz"
chmod 0644 "$docs/copyright" "$docs/changelog.gz"

# Opened at run time by name, so no linker records them: FFmpeg's libraries in the version the
# program was built against, the MIDI synthesizer, the tracker decoder, the video engine and
# the HRTF reader. Each is found through its development link, which names the file of the
# version built against; the package that holds that file is the dependency.
libdir=$(pkg-config --variable=libdir libavformat)
run_time=()
for library in libavformat libavcodec libavutil libswresample libfluidsynth libopenmpt libmpv libmysofa; do
  file=$(readlink -f "$libdir/$library.so")
  owner=$(dpkg -S "$file" 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$owner" ] || { echo "package-deb: no package holds $file ($library)" >&2; exit 1; }
  run_time+=("$owner")
done

mkdir -p "$stage/DEBIAN"
# dpkg-shlibdeps wants a debian/control of a source package beside what it reads.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian"
printf 'Source: sonavik\n\nPackage: sonavik\nArchitecture: any\n' >"$work/debian/control"
(cd "$work" && dpkg-shlibdeps -O -e"$root/$stage/usr/lib/sonavik/sonavik" \
  -e"$root/$stage/usr/lib/sonavik/sonavik-window.so" 2>/dev/null) >"$work/shlibs"
linked=$(sed -n 's/^shlibs:Depends=//p' "$work/shlibs")
depends="$linked$(printf ', %s' "${run_time[@]}")"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)

cat >"$stage/DEBIAN/control" <<EOF
Package: sonavik
Version: $version
Architecture: $arch
Maintainer: The Sonavik developers <maintainers@users.noreply.github.com>
Installed-Size: $size
Depends: $depends
Recommends: speech-dispatcher, yt-dlp, timgm6mb-soundfont | fluid-soundfont-gm | sf2-soundfont-gm
Section: sound
Priority: optional
Homepage: https://github.com/brindlecap/Sonavik
Description: keyboard-driven media player that speaks through the screen reader
 Sonavik is a media player for blind and visually impaired people. Every
 action is reachable from the keyboard, and every result is spoken through
 the screen reader (Orca, through speech-dispatcher).
 .
 It plays local audio and video files, playlists and folders, audio CDs,
 internet radio, podcasts and YouTube audio, with tempo and pitch change,
 effects, bookmarks, resume, recording, a scheduler and global hotkeys, in
 English and French.
EOF
(cd "$stage" && find usr -type f -printf '%P\0' | sort -z | xargs -0 -I{} md5sum "usr/{}") >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

deb=$build/sonavik_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
if [[ ${SONAVIK_DEB_NO_LINTIAN:-0} != 1 ]]; then
  # Errors fail the package; warnings are printed for whoever reads the log.
  lintian --fail-on error "$deb" >&2
fi
echo "$root/$deb"
