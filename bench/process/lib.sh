# Sourced by the whole-process benchmarks: measuring one command line, best of N runs, ours
# and the anchor alternately (the machine may be loaded by other work, so CPU time, user plus
# system, is compared and never wall time).
#
# Environment: SONAVIK (the program; default: build-rel/bin/sonavik of this tree), RUNS
# (runs of each command, default 3), MEDIA (where the 10-minute test files are made and kept,
# default build-rel/bench-media).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
SONAVIK=${SONAVIK:-$root/build-rel/bin/sonavik}
RUNS=${RUNS:-3}
MEDIA=${MEDIA:-$root/build-rel/bench-media}
mkdir -p "$MEDIA"
[ -x "$SONAVIK" ] || { echo "no program at $SONAVIK (build build-rel first)" >&2; exit 1; }

# cpu_run OUTFILE COMMAND...: runs the command with its output thrown away; sets $cpu (user +
# system seconds, of the process and its children) and $rss (peak resident kilobytes). Fails
# when the command fails.
cpu_run() {
  local stats=$1
  shift
  /usr/bin/time -o "$stats" -f '%U %S %M' "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  read -r user system rss <"$stats"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
}

# compare NAME "OUR COMMAND" "ANCHOR COMMAND": best of $RUNS for each, run alternately;
# prints one line: name, our CPU seconds, the anchor's, and ours / anchor (below 1: we use
# less). The commands are evaluated by the shell.
compare() {
  local name=$1 ours=$2 anchor=$3 best_ours="" best_anchor="" i stats
  stats=$(mktemp)
  for i in $(seq 1 "$RUNS"); do
    cpu_run "$stats" bash -c "$ours" || { rm -f "$stats"; return 1; }
    best_ours=$(awk -v a="$best_ours" -v b="$cpu" 'BEGIN { print (a == "" || b < a) ? b : a }')
    cpu_run "$stats" bash -c "$anchor" || { rm -f "$stats"; return 1; }
    best_anchor=$(awk -v a="$best_anchor" -v b="$cpu" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  rm -f "$stats"
  awk -v n="$name" -v o="$best_ours" -v a="$best_anchor" \
    'BEGIN { printf "%-28s ours %7.3f s  anchor %7.3f s  ratio %.2f\n", n, o, a, (a > 0 ? o / a : 0) }'
}

# media NAME FFMPEG-CODEC-OPTIONS: a 10-minute 44.1 kHz stereo file of music-like content (two
# detuned tones and noise), made once; prints its path.
media() {
  local path="$MEDIA/$1"
  if [ ! -s "$path" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i \
      "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*221*t)+0.2*sin(2*PI*330*t)+0.05*(random(1)-0.5):s=44100:d=600" \
      $2 "$path" || return 1
  fi
  echo "$path"
}

# A settings file with the player's defaults (normal tempo, pitch and rate, no effects), so
# the render command renders what a new user's player plays.
default_settings() {
  local file="$MEDIA/default-settings.ini"
  [ -f "$file" ] || : >"$file"
  echo "$file"
}
