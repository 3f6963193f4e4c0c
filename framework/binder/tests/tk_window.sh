#!/bin/sh
# Runs the Tk probe on an X server (its own Xvfb when DISPLAY is unset) and reads the window
# back: the red block and the blue text must be on the screen.
probe=$1
command -v xwd >/dev/null && command -v convert >/dev/null || { echo "xwd or convert missing"; exit 1; }
if [ -z "$DISPLAY" ]; then
  command -v Xvfb >/dev/null || { echo "no DISPLAY and no Xvfb"; exit 1; }
  n=$(( ($$ % 400) + 100 ))
  Xvfb :$n -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null' EXIT
  export DISPLAY=:$n
  i=0; while [ ! -e /tmp/.X11-unix/X$n ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
fi
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null' EXIT
"$probe" 3000 > "$out/log" 2>&1 &
pid=$!
i=0; while ! grep -q '^window' "$out/log" && [ $i -lt 100 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done
set -- $(grep '^window' "$out/log")
[ "$1" = window ] || { echo "probe did not show its window:"; cat "$out/log"; exit 1; }
x=$2; y=$3; w=$4; h=$5
xwd -root -silent > "$out/screen.xwd" || { echo "xwd failed"; exit 1; }
wait $pid || { echo "probe failed:"; cat "$out/log"; exit 1; }
# One pixel inside the red block, and the count of blue-ish pixels where the text is drawn.
red=$(convert "$out/screen.xwd" -crop 1x1+$((x + 20))+$((y + 20)) -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}')
blue=$(convert "$out/screen.xwd" -crop ${w}x$((h - 60))+$x+$((y + 60)) -depth 8 txt:- |
  sed -n 's/^[^(]*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' |
  awk '$3 > $1 + 100 && $3 > $2 + 100 {n++} END {print n + 0}')
echo "window ${w}x$h at $x,$y: block $red, text pixels $blue"
[ "$red" = "#FF0000" ] || { echo "the block is not red"; exit 1; }
[ "$blue" -gt 20 ] || { echo "no text drawn"; exit 1; }
echo ok
