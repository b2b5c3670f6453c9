#!/bin/sh
# Runs a command on a private Xvfb whose display number the server picks
# itself (-displayfd): runs started at the same moment never land on one
# server, as they can with "xvfb-run -a", which picks a number by looking for
# lock files and lets two runs pick the same one (the second server then fails
# and its tests find no display). The server is stopped when the command ends.
#   run_on_private_display.sh <command> [arguments...]
set -u
work=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
server=$!
number=
for _ in $(seq 1200); do  # up to a minute on a loaded machine
  number=$(cat "$work/display" 2>/dev/null)
  [ -n "$number" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$number" ]; then
  cat "$work/server.log" >&2
  kill "$server" 2>/dev/null
  rm -rf "$work"
  echo "no private display server could be started" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$work"
exit $status
