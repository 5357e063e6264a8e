#!/bin/sh
# The GUI console as its user meets it, on a real display driven by xdotool:
# what only the window shows. Each check names what it looks for.
# usage: console_use.sh KIV (under xvfb-run, with a private HOME)
kiv=$1
. "$(dirname "$0")/console_lib.sh"
# dark NAME X0 Y0 X1 Y1: prints the number of dark pixels in the box of the picture
dark() { python3 "$here/ppm.py" dark "$dir/$1.ppm" "$2" "$3" "$4" "$5"; }

# a script that prints nothing ends without showing the console
printf 'Kiv []\nwrite %%q.txt "x"\n' > "$dir/quiet.kiv"
"$kiv" "$dir/quiet.kiv" > /dev/null 2>&1 &
pid=$!
n=0
while kill -0 "$pid" 2> /dev/null && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
if kill -0 "$pid" 2> /dev/null; then
    problem "a script that prints nothing did not end"
    kill "$pid"
fi
[ -s "$dir/q.txt" ] || problem "the quiet script did not run"

start_console

# Tab past the first screen lists the alternatives and keeps the focus: the
# keys typed after it reach the line
typed "loop 30 [print {x}] write %$dir/x30.txt {x}"
await "$dir/x30.txt"
xdotool type --delay 20 "prin"
xdotool key Tab
sleep 0.3
typed "t write %$dir/tab.txt {ok}"
await "$dir/tab.txt"
[ -s "$dir/tab.txt" ] || problem "the keys typed after Tab were lost"

# keys pressed in an open menu are the menu's: Escape closes it and keeps the
# line, Up moves in the menu and recalls no history
typed "write %$dir/m1.txt {1}"
await "$dir/m1.txt"
xdotool type --delay 20 "write %$dir/m2.txt {2}"
xdotool key F10
sleep 0.3
xdotool key Up
sleep 0.2
xdotool key Escape
sleep 0.3
xdotool key Return
await "$dir/m2.txt"
[ -s "$dir/m2.txt" ] || problem "a key pressed in the menu reached the input line"

# dragging the scroll bar selects no text: Ctrl+C then copies the input
typed "loop 60 [print {x}] write %$dir/x60.txt {x}"
await "$dir/x60.txt"
xdotool type --delay 20 "abc"
xdotool mousemove --window "$win" 634 200 mousedown 1 sleep 0.2 mousemove --window "$win" 634 250 sleep 0.2 \
    mousemove --window "$win" 634 150 sleep 0.2 mouseup 1
sleep 0.5
xdotool key ctrl+c
sleep 0.5
xdotool key ctrl+k
typed "write %$dir/clip.txt read-clipboard"
await "$dir/clip.txt"
[ "$(cat "$dir/clip.txt" 2> /dev/null)" = "abc" ] || problem "the scroll bar drag selected text: Ctrl+C copied '$(head -c 40 "$dir/clip.txt" 2> /dev/null)'"

# a caret scrolled out of view is hidden: after empty lines and three wheel
# notches up, the terminal shows nothing dark in any blink phase
typed "loop 60 [print {}] write %$dir/e60.txt {x}"
await "$dir/e60.txt"
xdotool mousemove --window "$win" 300 300 click 4 click 4 click 4
for i in 1 2 3 4 5; do
    sleep 0.3
    shot "caret$i"
    n=$(dark "caret$i" 0 40 610 480)
    [ "$n" = 0 ] || { problem "the caret shows over the output after scrolling ($n dark pixels)"; break; }
done

typed "quit"
n=0
while kill -0 "$pid" 2> /dev/null && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
[ -s "$dir/stderr" ] && { echo "--- standard error:"; cat "$dir/stderr"; }
exit $fail
