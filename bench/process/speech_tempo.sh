#!/usr/bin/env bash
# Engine 1 on speech, whole process against whole process: the render command at tempo +50 %
# to a 16-bit WAV file against the sonic tool "sonic -s 1.5 IN OUT", on a speech-like 44.1 kHz
# stereo file (voiced bursts of a gliding pitch, a third of a second each, between pauses of
# faint noise, SPEECH_MINUTES long, default 10). Speech is what the nonlinear speedup shapes:
# its analysis runs on every loud hop here, where on the music of tempo.sh it has little to
# do. The second line turns the nonlinear speedup off (a constant speed, as the tool).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
command -v sonic >/dev/null || { echo "the sonic tool is not installed (Debian package sonic)"; exit 0; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
minutes=${SPEECH_MINUTES:-10}
in="$MEDIA/speech-$minutes-minutes.wav"
if [ ! -s "$in" ]; then
  # Bursts about 60 % of the time, jittered; a pitch gliding between about 105 and 175 Hz
  # with five falling harmonics whose balance moves (a vowel changing); pauses at -60 dB.
  gate="lt(mod(1.9*t+0.3*sin(2*PI*0.23*t),1),0.6)"
  phase="2*PI*(140*t+8*sin(2*PI*0.7*t))"
  voice="sin($phase)+0.5*(1+sin(2*PI*3*t))*sin(2*$phase)+0.33*sin(3*$phase)+0.25*(1-sin(2*PI*2.3*t))*sin(4*$phase)+0.2*sin(5*$phase)"
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "aevalsrc='$gate*0.12*($voice)+0.002*(random(0)-0.5)|$gate*0.12*($voice)+0.002*(random(1)-0.5)':s=44100:d=$((minutes * 60))" \
    -c:a pcm_s16le -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$in"
fi
settings=$(default_settings)
constant="$MEDIA/constant-speed.ini"
printf '[Speedy]\nNonlinearSpeedup=0\n' >"$constant"
render="'$SONAVIK' --render '$in' '$out/ours.wav' --s16 --tempo 50 --engine 1"
compare "engine 1 speech / sonic" "$render --settings '$settings'" "sonic -s 1.5 '$in' '$out/anchor.wav'"
compare "engine 1 speech constant" "$render --settings '$constant'" "sonic -s 1.5 '$in' '$out/anchor.wav'"
