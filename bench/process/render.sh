#!/usr/bin/env bash
# Decoding to a 16-bit WAV file, whole process against whole process: the render command
# (what the player plays, at the player's default settings) against "ffmpeg -i IN OUT.wav",
# 10 minutes of 44.1 kHz stereo in MP3, Ogg Vorbis and FLAC.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
settings=$(default_settings)
for format in "mp3|-c:a libmp3lame -b:a 192k" "ogg|-c:a libvorbis -q:a 5" "flac|-c:a flac"; do
  ext=${format%%|*}
  in=$(media "ten-minutes.$ext" "${format#*|}")
  compare "render $ext to 16-bit WAV" \
    "'$SONAVIK' --render '$in' '$out/ours.wav' --s16 --settings '$settings'" \
    "ffmpeg -nostdin -v error -y -i '$in' '$out/anchor.wav'"
done
