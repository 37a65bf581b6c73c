#!/usr/bin/env bash
# Takes the user guide's screenshots from the real program under Xvfb:
#   scripts/screenshots.sh [build-dir [out-dir]]
# Makes a small sample book with --import and starts build/Navoki on it on a
# private Xvfb screen (no window manager, so the launcher stands at 0,0
# without a frame), confirms a line and captures the launcher, presses
# "編集部へ" and captures the editor, which also opens at 0,0, then opens the
# list's undo menu with the Menu key (the import is the change it names) and
# captures it.
# Then starts it again on a larger book made by --import, presses Ctrl+F,
# types a query and captures the find window.
# Writes launcher.png, editor.png, undo_menu.png and find.png into
# docs/screenshots/ unless told otherwise.
# Extra environment (e.g. QT_SCALE_FACTOR=2 SCREEN=2560x1600x24) is passed on.
# Needs xvfb, xdotool and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
out=${2:-docs/screenshots}
screen=${SCREEN:-1024x768x24}
scale=${QT_SCALE_FACTOR:-1}
program=$(realpath "$build/Navoki")
mkdir -p "$out"
out=$(realpath "$out")

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  if [[ -n $app_pid ]]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to fd 3 once it accepts clients.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# Waits (up to 20 s) for a visible window whose title matches $1; prints its id.
wait_window() {
  local id
  for _ in $(seq 200); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [[ -n $id ]]; then
      echo "$id"
      return 0
    fi
    kill -0 "$app_pid" 2>/dev/null || { echo "Navoki ended early" >&2; return 1; }
    sleep 0.1
  done
  echo "no window titled '$1' appeared" >&2
  return 1
}

# Captures WxH at the top-left corner of the screen, in logical pixels times the scale.
capture() {
  local w=$(($1 * scale)) h=$(($2 * scale))
  import -window root -crop "${w}x${h}+0+0" +repage \
    +set date:create +set date:modify -define png:exclude-chunks=date,time "$3"
}

# Run from an empty folder under a neutral name, so nothing of this machine shows,
# with a state folder of its own for the book's history.
mkdir "$work/Navoki" "$work/state"
export XDG_STATE_HOME=$work/state
cd "$work/Navoki"

# A small book of the kind a browser's bookmarks give.
{
  printf '<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">\n<DL><p>\n'
  printf '<DT><A HREF="https://weather.example.jp/tokyo">天気予報</A>\n'
  printf '<DT><A HREF="https://news.example.jp/">ニュース</A>\n'
  printf '<DT><A HREF="https://train.example.jp/timetable">時刻表</A>\n'
  printf '<DT><A HREF="https://library.example.jp/search?q=navoki">図書館の蔵書検索</A>\n'
  printf '<DT><A HREF="https://ramen.example.jp/~taro/">ﾗｰﾒﾝ日記</A>\n'
  printf '</DL><p>\n'
} >"$work/sample.html"
# One more, imported into the book as it stands: the change the undo menu names.
{
  printf '<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">\n<DL><p>\n'
  printf '<DT><A HREF="https://navoki.example/">ナボキのホームページ</A>\n'
  printf '</DL><p>\n'
} >"$work/more.html"
LC_ALL=C.UTF-8 "$program" --import "$work/sample.html" book.txt >/dev/null
LC_ALL=C.UTF-8 "$program" --import "$work/more.html" book.txt >/dev/null
QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$program" book.txt >"$work/navoki.log" 2>&1 &
app_pid=$!

launcher=$(wait_window '^ Ｎａｖｏｋｉ')
# Let the first paint reach the screen: wait until two captures in a row agree.
settle() {
  local prev=
  for _ in $(seq 50); do
    capture "$1" "$2" "$work/probe.png"
    local sum
    sum=$(md5sum <"$work/probe.png")
    [[ $sum == "$prev" ]] && return 0
    prev=$sum
    sleep 0.2
  done
}
settle 686 308
# Pick the third line in the drop-down and confirm it ("③ 確定", 80 x 25 at 248,3).
xdotool windowfocus "$launcher" 2>/dev/null || true
xdotool mousemove $(((4 + 8 + 200) * scale)) $(((36 + 104 + 10) * scale)) click 1
xdotool key Down Down Down
xdotool mousemove $(((248 + 40) * scale)) $(((3 + 12) * scale)) click 1
xdotool mousemove $((686 * scale + 50)) $((600 * scale))
settle 686 308
capture 686 308 "$out/launcher.png"

# "編集部へ" is SpButtonEdit (66 x 25 at 186,3) inside Panel3 at 425,0; click its middle.
xdotool mousemove $(((425 + 186 + 33) * scale)) $(((3 + 12) * scale)) click 1
wait_window '^編集部' >/dev/null
# Move the pointer off the buttons so no hint tooltip covers the picture.
xdotool mousemove $((686 * scale + 50)) $((600 * scale))
settle 686 559
capture 686 559 "$out/editor.png"

# The list's menu from the keyboard, beside its current row.
editor=$(wait_window '^編集部')
xdotool windowfocus "$editor" 2>/dev/null || true
xdotool mousemove $((4 * scale + 300 * scale)) $(((348 + 2 + 13 + 6) * scale)) click 1
sleep 0.5
# The click asks for a delete or a move first; its message goes with Return.
if message=$(xdotool search --onlyvisible --name '^Navoki$' 2>/dev/null | head -n 1) && [[ -n $message ]]; then
  xdotool windowfocus "$message" 2>/dev/null || true
  xdotool key Return
  sleep 0.5
fi
xdotool windowfocus "$editor" 2>/dev/null || true
xdotool key Menu
xdotool mousemove $((686 * scale + 50)) $((600 * scale))
sleep 0.5
settle 686 559
capture 686 559 "$out/undo_menu.png"
xdotool key Escape

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

# A small book of the kind a browser's bookmarks give, past the 100th line too.
{
  printf '<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">\n<DL><p>\n'
  for i in $(seq 1 140); do printf '<DT><A HREF="https://example.org/page%03d">Page %03d</A>\n' "$i" "$i"; done
  printf '<DT><A HREF="https://navoki.example/">ナボキのホームページ</A>\n'
  printf '<DT><A HREF="https://news.example/navoki">ﾅﾎﾞｷ ニュース</A>\n'
  printf '<DT><A HREF="https://diary.example/~navoki/">なぼき日記</A>\n'
  printf '</DL><p>\n'
} >"$work/bookmarks.html"
LC_ALL=C.UTF-8 "$program" --import "$work/bookmarks.html" large.txt >/dev/null
QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$program" large.txt >"$work/navoki.log" 2>&1 &
app_pid=$!
launcher=$(wait_window '^ Ｎａｖｏｋｉ')
settle 686 308
# Without a window manager the launcher gets the keyboard by a click on it
# (a label, which does nothing).
xdotool windowfocus "$launcher" 2>/dev/null || true
xdotool mousemove $((300 * scale)) $((150 * scale)) click 1
xdotool key ctrl+f
find=$(wait_window '^アドレスの検索')
xdotool windowfocus "$find" 2>/dev/null || true
xdotool type navoki
xdotool mousemove $((1000 * scale)) $((700 * scale))
sleep 1
import -window "$find" +set date:create +set date:modify -define png:exclude-chunks=date,time "$out/find.png"

echo "wrote $out/launcher.png, $out/editor.png, $out/undo_menu.png and $out/find.png"
