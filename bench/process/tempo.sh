#!/usr/bin/env bash
# Tempo 1.5x to a 16-bit WAV file, whole process against whole process, on the same 10-minute
# 44.1 kHz stereo 16-bit WAV: engine 0 of the render command against
# "soundstretch IN OUT -tempo=50", engine 1 against the sonic tool "sonic -s 1.5 IN OUT".
# The render command runs at the player's default settings (a new user's player); the second
# engine 0 line sets the sequence and seek window to automatic, as the tool has them (the
# player's defaults are longer windows, which cost more), and the second engine 1 line turns
# the nonlinear speedup off (a constant speed, as the tool).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
settings=$(default_settings)
constant="$MEDIA/constant-speed.ini"
printf '[Speedy]\nNonlinearSpeedup=0\n' >"$constant"
automatic="$MEDIA/automatic-windows.ini"
printf '[SoundTouch]\nSequenceMs=0\nSeekWindowMs=0\n' >"$automatic"
# A plain 44-byte header: the sonic tool reads no other.
in=$(media ten-minutes.wav "-c:a pcm_s16le -map_metadata -1 -fflags +bitexact -flags:a +bitexact")
render="'$SONAVIK' --render '$in' '$out/ours.wav' --s16 --tempo 50"
compare "engine 0 / soundstretch" "$render --engine 0 --settings '$settings'" \
  "soundstretch '$in' '$out/anchor.wav' -tempo=50"
compare "engine 0 automatic windows" "$render --engine 0 --settings '$automatic'" \
  "soundstretch '$in' '$out/anchor.wav' -tempo=50"
if command -v sonic >/dev/null; then
  compare "engine 1 / sonic" "$render --engine 1 --settings '$settings'" "sonic -s 1.5 '$in' '$out/anchor.wav'"
  compare "engine 1 constant / sonic" "$render --engine 1 --settings '$constant'" \
    "sonic -s 1.5 '$in' '$out/anchor.wav'"
else
  echo "engine 1: the sonic tool is not installed (Debian package sonic)"
fi
