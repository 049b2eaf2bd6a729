#!/bin/bash
# The one way to start a private X server, for the scripts, the tests and
# the benchmark.
#
# Sourced (bash):  start_xvfb FIRST LAST LOG [SIZE]
#   starts Xvfb (screen SIZE, default 1024x768x24, its messages in LOG) on the
#   first free display number from FIRST to LAST and waits until it answers;
#   sets display (":N", or empty when none came up) and xvfb_pid.
# Run:             bash start-xvfb.sh FIRST LAST LOG [SIZE]
#   the same, then prints "DISPLAY PID" on a line of its own and stays until
#   the server ends, or until TERM, INT or HUP, which end the server too.
#
# A number is free when neither its lock file (/tmp/.XN-lock) nor its socket
# (/tmp/.X11-unix/XN) exists; the server then makes both and removes both
# when it ends, so no file another server made is ever touched. A socket
# without a lock file is a live server of another root that shares the
# socket folder. Starters check and take a number under one lock, held
# until the new socket is there, so two never pick the same one. Never
# -displayfd: such a server tries each number from 0 up and removes the
# socket of a live server on its way (then gives that number up for its
# lock), cutting that server's clients off in the middle of a run.
start_xvfb() {
  local first=$1 last=$2 log=$3 size=${4:-1024x768x24} number lock
  display=""
  xvfb_pid=""
  mkdir -p /tmp/.X11-unix
  exec {lock}>>/tmp/.plexa-xvfb.lock
  if ! flock -w 60 "$lock"; then
    echo "start-xvfb: no turn at /tmp/.plexa-xvfb.lock within 60 s" >"$log"
    exec {lock}>&-
    return 1
  fi
  for number in $(seq "$first" "$last"); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    # The server must not hold the starters' lock for its lifetime.
    Xvfb ":$number" -screen 0 "$size" -nolisten tcp -noreset >/dev/null 2>"$log" {lock}>&- &
    xvfb_pid=$!
    for _ in $(seq 1 200); do
      [ -S "/tmp/.X11-unix/X$number" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -S "/tmp/.X11-unix/X$number" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
      break
    fi
    # Another server took the number first, or this one failed: the next.
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  exec {lock}>&-
  [ -n "$xvfb_pid" ] || return 1
  for _ in $(seq 1 200); do
    if DISPLAY=:$number xdotool getdisplaygeometry >/dev/null 2>&1; then
      display=:$number
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  xvfb_pid=""
  stop() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    exit 0
  }
  trap stop TERM INT HUP
  [ $# -ge 3 ] || { echo "usage: start-xvfb.sh FIRST LAST LOG [SIZE]" >&2; exit 2; }
  start_xvfb "$@" || { echo "start-xvfb: no X server on :$1 to :$2: $(cat "$3")" >&2; exit 1; }
  echo "$display $xvfb_pid"
  wait "$xvfb_pid"
fi
