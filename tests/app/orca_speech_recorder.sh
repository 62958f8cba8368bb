#!/bin/sh
# The only voice of the speech-dispatcher that orca_test.py starts (its generic module runs
# this once per utterance: orca_speech_recorder.sh LOG TEXT): appends "SECONDS START ID TEXT" to
# LOG, waits about as long as a voice would take to say the text, then appends
# "SECONDS END ID". The dispatcher kills the command when the utterance is cancelled, so an
# utterance cut off has a START and no END. While the file LOG.quick exists every utterance
# takes a twentieth of a second: a walk that checks only the words need not wait for a voice.
log=$1
text=$2
line=$(printf '%s START %s %s' "$(date +%s.%N)" "$$" "$text" | tr '\n\r' '  ')
printf '%s\n' "$line" >> "$log"  # one write: utterances overlap when one cuts another
if [ -e "$log.quick" ]; then
  sleep 0.05
else
  chars=$(printf %s "$text" | wc -m)
  sleep "$(awk -v n="$chars" 'BEGIN { printf "%.2f", 0.3 + n / 15 }')"
fi
printf '%s END %s\n' "$(date +%s.%N)" "$$" >> "$log"
