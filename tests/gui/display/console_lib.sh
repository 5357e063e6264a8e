# What the GUI console's display tests share, sourced with kiv set: a scratch
# folder, failures counted in fail, the console started in its window, and
# pictures of it (ppm.py, in this folder, here, reads them).
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'kill "$pid" 2> /dev/null; rm -rf "$dir"' EXIT
fail=0
problem() { echo "FAIL: $*"; fail=1; }
# waits up to 20 seconds for a file to exist, then a second for the console
# to ask for the next line (keys typed before it asks are dropped)
await() {
    n=0
    while [ ! -s "$1" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
    sleep 1
}
typed() { xdotool type --delay 20 "$1"; xdotool key Return; }
# shot NAME: the window's picture as NAME.ppm
shot() { xwd -id "$win" -silent -out "$dir/$1.xwd" && xwdtopnm "$dir/$1.xwd" > "$dir/$1.ppm" 2> /dev/null; }
# start_console: the console started with no script, its window (win) found
# and given the focus, and its first line asked for; pid is its process
start_console() {
    "$kiv" > "$dir/stdout" 2> "$dir/stderr" &
    pid=$!
    win=$(timeout 20 xdotool search --sync --name '^Kiv Console$' | head -n 1)
    if [ -z "$win" ]; then
        problem "no window titled Kiv Console"
        cat "$dir/stderr"
        exit 1
    fi
    xdotool windowactivate --sync "$win" 2> /dev/null || xdotool windowfocus --sync "$win"
    sleep 1.5  # until the first line is asked for
}
