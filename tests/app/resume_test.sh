#!/usr/bin/env bash
# End to end: long files resume where they were left, after moving away and back and after a
# restart; with RememberState on, the playlist and the position of its current item come back
# at the next start, whether the program was ended by SIGTERM, Ctrl+C or File > Exit.
# Runs under tests/headless.sh --pulse (virtual display, sound server with "ci_sink").
set -euo pipefail
program=$1
. "$(dirname "$0")/lib.sh"

wait_exit() {
  local i
  for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "FAILED: the program did not exit"; kill -9 "$pid"; }
  code=0
  wait "$pid" || code=$?
  pid=""
}

# Pauses, asks for the elapsed time and prints it in seconds ("m:ss" or "h:mm:ss" spoken).
paused_elapsed() {
  key c
  key ctrl+shift+e
  said '^[0-9]+:[0-9]{2}(:[0-9]{2})?$' >/dev/null || { echo -1; return; }
  tail -n +"$((mark + 1))" "$SONAVIK_SPEECH_LOG" | grep -E '^[0-9]+:[0-9]{2}(:[0-9]{2})?$' | tail -n 1 |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}

# near ACTUAL EXPECTED SLACK: EXPECTED - 1 <= ACTUAL <= EXPECTED + SLACK (just after a seek the
# sound server's position can read up to a second early).
near() {
  [ "$1" -ge $(($2 - 1)) ] && [ "$1" -le $(($2 + $3)) ] || { echo "  got $1, expected $(($2 - 1)) to $(($2 + $3))"; return 1; }
}

# Waits up to 30 s for the window title to name the item.
eventually_title() {
  local i
  for i in $(seq 1 300); do
    [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = "Sonavik - $1" ] && return 0
    sleep 0.1
  done
  echo "  title: $(xdotool getwindowname "$wid" 2>/dev/null)"
  return 1
}

# A three-minute book (long enough to be remembered at one minute) and a short track.
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=180" -ac 1 "$work/media/book.wav"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=660:sample_rate=8000:duration=50" -ac 1 "$work/media/song.wav"
cat >"$work/Sonavik.ini" <<'INI'
[Playback]
RememberPosMinutes=1
RememberState=1
[Speech]
TrackChange=1
INI

# 1. Moving away from a long file and back resumes it where it was left.
mark_transcript
start_program book.wav song.wav
check "the book starts" said '^book\.wav$'
key --repeat 12 --delay 60 Right
left_at=$(paused_elapsed)
check "the book was moved forward ($left_at s)" [ "$left_at" -ge 30 ]
key b
check "B goes to the short track" said '^song\.wav$'
# Home keeps the short track under 3 seconds in, so Z goes back rather than restarting it.
key Home z
check "Z returns to the book" said '^book\.wav$'
back_at=$(paused_elapsed)
check "the book resumed where it was left" near "$back_at" "$left_at" 6

# A short file is not remembered: it starts from its beginning again.
key b
key Right Right Right
key Home z
key b
song_at=$(paused_elapsed)
check "the short track starts at its beginning" near "$song_at" 0 2

# 2. SIGTERM: the playlist and the book's position come back.
key z
check "back to the book" said '^book\.wav$'
key --repeat 4 --delay 60 Right
saved_at=$(paused_elapsed)
kill -TERM "$pid"
wait_exit
check "the program ends cleanly on SIGTERM (code $code)" [ "$code" = 0 ]
check "the state was saved" grep -q '^TrackCount=2' "$work/Sonavik.ini"
check "the current item was saved" grep -q '^LastFile=.*/book\.wav$' "$work/Sonavik.ini"

# Started without files: the book opens where it was (no announcement at a restore).
start_program
check "the restored book is in the title" eventually_title book.wav
restored_at=$(paused_elapsed)
check "the restored book continues at its position" near "$restored_at" "$saved_at" 6
key b
check "the restored playlist goes on to the short track" said '^song\.wav$'

# 3. Ctrl+C on the terminal (SIGINT) keeps the position of a short track as well: it is the
# saved state, not the long-file memory, that brings it back.
key --repeat 4 --delay 60 Right
song_saved=$(paused_elapsed)
kill -INT "$pid"
wait_exit
check "the program ends cleanly on SIGINT (code $code)" [ "$code" = 0 ]
start_program
check "the short track is restored" eventually_title song.wav
song_restored=$(paused_elapsed)
check "at its saved position" near "$song_restored" "$song_saved" 6

# 4. File > Exit saves the state too; the previous item then starts from the memory of the
# long file.
key Home z
check "Z goes back to the book" said '^book\.wav$'
book_again=$(paused_elapsed)
check "the book is still where it was left" near "$book_again" "$restored_at" 6
key --repeat 3 --delay 60 Right
exit_at=$(paused_elapsed)
key alt+f
key x
wait_exit
check "exit code 0 after File > Exit" [ "$code" = 0 ]
check "the current index was saved" grep -q '^CurrentTrack=0$' "$work/Sonavik.ini"
start_program
check "the book is restored after File > Exit" eventually_title book.wav
check "at its position" near "$(paused_elapsed)" "$exit_at" 6
kill -TERM "$pid"
wait_exit

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
