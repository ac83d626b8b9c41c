#!/bin/sh
# Starts the standalone program under its own X server and checks that it is still running after
# a few seconds; then ends it. A private home keeps its settings file out of the user's.
set -u
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME=$home xvfb-run -a -s "-screen 0 1600x1000x24" sh -c '
  "$1" &
  pid=$!
  sleep 5
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
    echo "standalone program stayed up"
    exit 0
  fi
  wait "$pid"
  echo "standalone program ended early with status $?"
  exit 1
' sh "$program"
