#!/bin/bash
# Takes the README's picture: the real viewer on the sample model in a private
# Xvfb, its window saved as a PNG, then ended with q.
#   scripts/screenshot.sh [PLEXA [OUTPUT]]
#     PLEXA   the viewer (default build/plexa)
#     OUTPUT  the picture (default data/screenshot.png)
# Needs Xvfb, xdotool and ImageMagick (sh scripts/install-deps.sh --test).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/start-xvfb.sh
source scripts/start-xvfb.sh
plexa=${1:-build/plexa}
output=${2:-data/screenshot.png}
[ -x "$plexa" ] || { echo "screenshot.sh: no viewer at $plexa (build it first)" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

start_xvfb 200 249 "$tmp/xvfb.log" || true
[ -n "$display" ] || { cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=$display

"$plexa" data/test.obj >"$tmp/plexa.log" 2>&1 &
app_pid=$!
wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --name '^plexa$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.2
done
[ -n "$wid" ] || { cat "$tmp/plexa.log" >&2; echo "screenshot.sh: no window" >&2; exit 1; }
# The first frames: shots until one that is not a single flat colour (a
# window not yet drawn) equals the one before it, 10 s at most.
settled=""
for _ in $(seq 1 100); do
  import -window "$wid" "$tmp/shot.png"
  if [ "$(convert "$tmp/shot.png" -format '%[fx:standard_deviation > 0]' info:)" = 1 ] &&
    [ -f "$tmp/last.png" ] && compare -metric AE "$tmp/shot.png" "$tmp/last.png" null: 2>/dev/null; then
    settled=1
    break
  fi
  cp "$tmp/shot.png" "$tmp/last.png"
  sleep 0.1
done
[ -n "$settled" ] || { echo "screenshot.sh: the window did not settle" >&2; exit 1; }
convert "$tmp/shot.png" -strip "$output"
xdotool windowfocus --sync "$wid" key q
wait "$app_pid"
app_pid=""
echo "screenshot.sh: wrote $output"
