#!/usr/bin/env bash
# Installs every build, run and test dependency with apt-get. Idempotent: when every
# package is already there it returns after one dpkg query.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config gettext git
  # GUI
  libwxgtk3.2-dev libgtk-3-dev
  # audio engine
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libfluidsynth-dev timgm6mb-soundfont libopenmpt-dev libpulse-dev
  # audio CDs: the -dev packages to build, the libraries the program runs with
  libcdio-dev libcdio-cdda-dev libcdio-paranoia-dev libcdio19 libcdio-cdda2 libcdio-paranoia2
  # tempo engines and effects
  libsoundtouch-dev libsonic-dev libkissfft-dev librubberband-dev libmysofa-dev
  libzita-convolver-dev libfftw3-dev libsoxr-dev
  # loudness analysis (EBU R128) for the normalisation of quiet and loud files
  libebur128-dev
  # encoders
  libmp3lame-dev libvorbis-dev libflac-dev libsndfile1-dev
  # storage, network, parsing, secrets
  libsqlite3-dev libcurl4-openssl-dev libsodium-dev libpugixml-dev nlohmann-json3-dev
  # updater: unpacking the release archive in-process
  libarchive-dev
  # video and speech (the daemon too: the screen-reader tests speak through it)
  libmpv-dev libspeechd-dev speech-dispatcher
  # tests, fuzzing and benchmarks
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth xdotool xclip playerctl x11-xkb-utils x11-utils libglib2.0-bin pulseaudio pulseaudio-utils dbus dbus-x11 at-spi2-core python3 python3-pyatspi
  ffmpeg soundstretch rubberband-cli sonic openssl mpv
  # file-type registration (update-desktop-database) and its test client (xdg-mime)
  xdg-utils desktop-file-utils
  # install checks of the desktop and AppStream files; the Debian package and its check
  appstream dpkg-dev lintian
  # YouTube
  yt-dlp
  # the Wayland session test: a headless compositor
  weston
  # the screen-reader test: Orca itself and a window manager, which tells it the active window
  orca openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
