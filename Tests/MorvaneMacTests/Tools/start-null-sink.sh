#!/bin/sh
# Starts a private PulseAudio server whose only device is a null sink, with
# its socket, state and log in the folder given, and prints the server's
# process id once it answers. Exits 1 (saying why) when it cannot start.
#
# The server is the child of a small keeper that outlives this script. The
# keeper writes the server's id to "pulseaudio.pid" in the folder and
# removes it before it collects the ended server: while the file is there
# the id is the server's (an ended child keeps its id until its parent
# collects it), so a caller that stops the server itself checks the file
# first. Given the caller's own process id too, the keeper stops the server
# when the caller ends, so a test that crashes or is stopped by its time-out
# leaves no server behind; it never signals a server that has ended.
set -u
dir=$1
caller=${2:-}
if ! command -v pulseaudio >/dev/null 2>&1 || ! command -v pactl >/dev/null 2>&1; then
  echo "pulseaudio and pactl are not installed" >&2
  exit 1
fi
mkdir -p "$dir/runtime" "$dir/home" || exit 1
export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home"
unset PULSE_SERVER
pidfile="$dir/pulseaudio.pid"
rm -f "$pidfile"

(
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-null-sink sink_name=morvane_null" \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    >"$dir/pulseaudio.log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$pidfile.new" && mv "$pidfile.new" "$pidfile"
  # Running, not an ended child waiting to be collected.
  running() {
    state=
    read -r _ _ state _ <"/proc/$pid/stat" 2>/dev/null
    [ -n "$state" ] && [ "$state" != Z ]
  }
  while running && { [ -z "$caller" ] || kill -0 "$caller" 2>/dev/null; }; do sleep 0.2; done
  rm -f "$pidfile"
  running && kill -9 "$pid" 2>/dev/null
  wait "$pid"
) </dev/null >/dev/null 2>&1 &

# A busy machine may take a while to start it.
tries=0
pid=
while [ $tries -lt 600 ]; do
  [ -z "$pid" ] && [ -s "$pidfile" ] && pid=$(cat "$pidfile")
  if [ -n "$pid" ] && PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
    echo "$pid"
    exit 0
  fi
  # The keeper removes the file once the server has ended.
  [ -n "$pid" ] && [ ! -e "$pidfile" ] && break
  tries=$((tries + 1))
  sleep 0.1
done
# Stopped by the keeper's rule: only while its file says it runs.
[ -n "$pid" ] && [ -e "$pidfile" ] && kill -9 "$pid" 2>/dev/null
echo "pulseaudio did not start:" >&2
tail -n 5 "$dir/pulseaudio.log" >&2
exit 1
