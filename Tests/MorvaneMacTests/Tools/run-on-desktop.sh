#!/usr/bin/env bash
# Runs a command on a private X desktop as creators have one: an Xvfb screen
# of the size given, managed by openbox, whose margins reserve strips at the
# screen's edges the way a panel or a dock does, so the work area (what Qt
# calls the available geometry) is smaller than the screen.
#
#   run-on-desktop.sh FOLDER WIDTHxHEIGHT TOP RIGHT BOTTOM LEFT COMMAND...
#
# The command runs with DISPLAY set and QT_QPA_PLATFORM=xcb once the window
# manager has published that work area; the script ends with its status.
# When the desktop cannot be had it says why and ends with status 125. It
# stops only the X server, window manager and command it started: when it
# ends, when it is signalled, and when its caller (MORVANE_DESKTOP_CALLER, a
# process id, else its parent) has ended, however that ended, so nothing of it
# outlives a test that is killed outright.
set -u
if [ $# -lt 7 ]; then
  echo "usage: $0 FOLDER WIDTHxHEIGHT TOP RIGHT BOTTOM LEFT COMMAND..." >&2
  exit 2
fi
dir=$1 screen=$2 top=$3 right=$4 bottom=$5 left=$6
shift 6
width=${screen%x*} height=${screen#*x}
caller=${MORVANE_DESKTOP_CALLER:-$PPID}

fail() {
  echo "no desktop to check on: $*" >&2
  for log in "$dir/xvfb.log" "$dir/openbox.log"; do
    [ -s "$log" ] && tail -n 5 "$log" >&2
  done
  exit 125
}

for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
mkdir -p "$dir/config" "$dir/cache" || fail "cannot make $dir"

xvfb=
openbox=
command=
stop() {
  # All are our own children and not yet waited for, so their ids are
  # still theirs.
  [ -n "$command" ] && kill -KILL "$command" 2>/dev/null && wait "$command" 2>/dev/null
  [ -n "$openbox" ] && kill "$openbox" 2>/dev/null && wait "$openbox" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
}
trap stop EXIT
trap 'exit 143' TERM INT HUP

# Running, not an ended child waiting to be collected.
running() {
  local state=
  # The error goes first: a process that has ended leaves no file to read.
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat"
  [ -n "$state" ] && [ "$state" != Z ]
}
callerGone() {
  ! kill -0 "$caller" 2>/dev/null
}

# The server picks a free display itself and writes its number once it
# accepts clients, so parallel tests never race for one.
rm -f "$dir/display"
mkfifo "$dir/display" || fail "cannot make a pipe in $dir"
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 </dev/null &
xvfb=$!
# A server that ends first closes the pipe unwritten.
display=
read -r -t 300 display <"$dir/display"
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=":$display"

cat >"$dir/rc.xml" <<EOF
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>$top</top><bottom>$bottom</bottom><left>$left</left><right>$right</right></margins>
</openbox_config>
EOF
XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
  openbox --sm-disable --config-file "$dir/rc.xml" >"$dir/openbox.log" 2>&1 </dev/null &
openbox=$!

# Ready once the window manager has published the work area its margins
# leave; a busy machine may take a while.
expected="= $left, $top, $((width - left - right)), $((height - top - bottom))"
tries=0
until xprop -root _NET_WORKAREA 2>/dev/null | grep -q "$expected"; do
  kill -0 "$openbox" 2>/dev/null || fail "openbox did not start"
  callerGone && exit 143
  tries=$((tries + 1))
  [ $tries -lt 1200 ] || fail "openbox did not publish the work area $expected"
  sleep 0.1
done

# In the background: a foreground command would hold off both the signal
# traps and the look at the caller until it ended.
QT_QPA_PLATFORM=xcb "$@" &
command=$!
while running "$command"; do
  callerGone && exit 143
  sleep 0.2
done
wait "$command"
status=$?
command=
exit $status
