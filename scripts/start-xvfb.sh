# Sourced by the scripts that need an X server of their own (bash).
#   start_xvfb FIRST LAST LOG
# starts Xvfb on the first free display number from FIRST to LAST and waits
# until it answers; sets display (":N", or empty when none came up) and
# xvfb_pid. The numbers are chosen above the low ones: a server started with
# -displayfd tries each number from 0 up and removes the socket file of a
# live server on its way (then gives that number up for the lock), which
# would cut clients off from this one in the middle of a run.
start_xvfb() {
  local first=$1 last=$2 log=$3 number
  display=""
  xvfb_pid=""
  mkdir -p /tmp/.X11-unix
  for number in $(seq "$first" "$last"); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp 2>"$log" &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
      if ! kill -0 "$xvfb_pid" 2>/dev/null; then xvfb_pid=""; break; fi
      if [ -S "/tmp/.X11-unix/X$number" ] && DISPLAY=:$number xdotool getdisplaygeometry >/dev/null 2>&1; then
        display=:$number
        return 0
      fi
      sleep 0.1
    done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  return 1
}
