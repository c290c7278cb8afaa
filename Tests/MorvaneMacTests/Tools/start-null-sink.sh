#!/bin/sh
# Starts a private PulseAudio server whose only device is a null sink, with
# its socket, state and log in the folder given, and prints the server's
# process id once it answers. Exits 1 (saying why) when it cannot start;
# the caller stops the server by that id. Given the caller's own process id
# too, the server also ends when the caller does, so a test that crashes or
# is stopped by its time-out leaves no server behind.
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
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-null-sink sink_name=morvane_null" \
  -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  >"$dir/pulseaudio.log" 2>&1 </dev/null &
pid=$!
if [ -n "$caller" ]; then
  (
    while kill -0 "$caller" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do sleep 1; done
    kill -9 "$pid" 2>/dev/null
  ) </dev/null >/dev/null 2>&1 &
fi
# A busy machine may take a while to start it.
tries=0
while [ $tries -lt 600 ]; do
  if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
    echo "$pid"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  tries=$((tries + 1))
  sleep 0.1
done
kill "$pid" 2>/dev/null
echo "pulseaudio did not start:" >&2
tail -n 5 "$dir/pulseaudio.log" >&2
exit 1
