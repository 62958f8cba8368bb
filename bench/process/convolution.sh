#!/usr/bin/env bash
# Convolution with a 2 s stereo impulse response to a 16-bit WAV file, whole process against
# whole process, on 1 and 10 minutes of 44.1 kHz stereo: the render command with the player's
# convolution on (the response at full mix) against "ffmpeg -i IN -i IR -lavfi afir OUT.wav".
# The short file shows the set-up (planning the transforms, reading the response), the long
# one the steady work.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ten=$(media ten-minutes.wav "-c:a pcm_s16le")
one="$MEDIA/one-minute.wav"
[ -s "$one" ] || ffmpeg -nostdin -v error -y -i "$ten" -t 60 -c:a pcm_s16le "$one"
# A room: decaying noise, different in each channel.
ir="$MEDIA/response-2s.wav"
[ -s "$ir" ] || ffmpeg -nostdin -v error -y -f lavfi \
  -i "aevalsrc=(random(0)-0.5)*exp(-3*t)|(random(1)-0.5)*exp(-3*t):s=44100:d=2" -c:a pcm_s16le "$ir"
settings="$MEDIA/convolution.ini"
printf '[DSPEffects]\nConvolution=1\nConvolutionIR=%s\n[DSPParams]\nConvolutionMix=100\n' "$ir" >"$settings"
for in in "$one" "$ten"; do
  compare "convolution 2 s, $(basename "$in" .wav)" \
    "'$SONAVIK' --render '$in' '$out/ours.wav' --s16 --settings '$settings'" \
    "ffmpeg -nostdin -v error -y -i '$in' -i '$ir' -lavfi afir '$out/anchor.wav'"
done
