#!/usr/bin/env bash
# The Debian package on this machine, as a user installs it: apt-get installs it with what it
# depends on; every library the installed program and its window module load (linked, or
# opened at run time) comes from a package its dependencies pull in, so a machine without the
# build dependencies gets them all; the installed /usr/bin/sonavik renders a file and starts
# on a virtual display, announcing the file it plays; removal leaves none of its files.
# Needs root (it installs system-wide). Usage: package_test.sh PACKAGE.deb
set -uo pipefail
deb=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped (needs root to install the package)"
  exit 0
fi
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  dpkg -s sonavik >/dev/null 2>&1 && dpkg --purge sonavik >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}
eventually() {  # waits up to 60 s for a command to succeed
  local i
  for i in $(seq 1 600); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

export DEBIAN_FRONTEND=noninteractive
check "apt-get installs the package" apt-get install -y -qq --no-install-recommends "$deb"
dpkg -L sonavik | sort >"$work/files"
check "the program is in its folder" test -x /usr/lib/sonavik/sonavik
check "the command is on the path" test "$(readlink -f /usr/bin/sonavik)" = /usr/lib/sonavik/sonavik
check "the updater only tells of new versions" test -f /usr/lib/sonavik/installed.txt
check "desktop file, icon and metainfo" test -f /usr/share/applications/sonavik.desktop \
  -a -f /usr/share/icons/hicolor/scalable/apps/sonavik.svg \
  -a -f /usr/share/metainfo/io.github.brindlecap.Sonavik.metainfo.xml

# Every library the program loads resolves to a file of a package in the closure of what the
# package depends on (recommendations left out).
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances --no-pre-depends sonavik 2>/dev/null | grep -v '^ ' | sed 's/:.*//; s/[<>]//g' | sort -u \
  >"$work/closure"
# dpkg's own packages are on every Debian machine (essential).
dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }' >>"$work/closure"
libraries() {
  ldd /usr/lib/sonavik/sonavik /usr/lib/sonavik/sonavik-window.so | awk '/=> \// { print $3 }'
  local libdir library
  libdir=$(pkg-config --variable=libdir libavformat)
  for library in libavformat libavcodec libavutil libswresample libfluidsynth libopenmpt libmpv libmysofa; do
    readlink -f "$libdir/$library.so"
  done
}
missing=""
for file in $(libraries | sort -u); do
  owner=$(dpkg -S "$(readlink -f "$file")" 2>/dev/null || dpkg -S "$file" 2>/dev/null)
  owner=${owner%%:*}
  grep -qx "$owner" "$work/closure" || missing="$missing $file($owner)"
done
check "each of the $(libraries | sort -u | wc -l) libraries comes with the $(wc -l <"$work/closure") packages of the dependencies${missing:+ (not:$missing)}" \
  test -z "$missing" -a "$(libraries | wc -l)" -gt 30

# The installed program at work.
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:duration=3" -ac 2 "$work/tone.mp3"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" SONAVIK_NO_UPDATE_CHECK=1
# Track changes announced, so that starting with a file says its name.
mkdir -p "$XDG_CONFIG_HOME/Sonavik"
printf '[Speech]\nTrackChange=1\n' >"$XDG_CONFIG_HOME/Sonavik/Sonavik.ini"
check "the installed program renders" /usr/bin/sonavik --render "$work/tone.mp3" "$work/out.wav"
check "into a WAV file" test "$(head -c 4 "$work/out.wav" 2>/dev/null)" = RIFF
cat >"$work/start.sh" <<'EOF'
#!/usr/bin/env bash
# On the virtual display: starts the installed program with a file, waits until it says
# the file's name, then closes it as the desktop does and reports its exit status.
/usr/bin/sonavik "$1" &
pid=$!
for _ in $(seq 1 600); do
  grep -q "tone" "$SONAVIK_SPEECH_LOG" 2>/dev/null && break
  sleep 0.1
done
grep -q "tone" "$SONAVIK_SPEECH_LOG" || { echo "nothing said: $(cat "$SONAVIK_SPEECH_LOG" 2>/dev/null)"; kill -9 $pid; exit 1; }
kill -TERM $pid
wait $pid
EOF
export SONAVIK_SPEECHD=0 SONAVIK_SPEECH_LOG="$work/speech.log"
check "the installed program starts, plays and ends cleanly" \
  bash "$here/../headless.sh" --pulse -- bash "$work/start.sh" "$work/tone.mp3"

check "dpkg removes it" dpkg --purge sonavik
left=""
while read -r path; do
  [ -d "$path" ] && continue  # folders shared with other packages stay
  [ -e "$path" ] || [ -L "$path" ] && left="$left $path"
done <"$work/files"
check "no file of it is left${left:+ (left:$left)}" test -z "$left"
check "nor its program folder" test ! -e /usr/lib/sonavik
exit $failed
