#!/bin/sh
# window_loop.sh [KIV] [COUNTS]: a program that opens a window, polls with
# `do-events/no-wait` and closes it, again and again, on an X server of its
# own (Xvfb). Prints the resident set after each count of windows (default:
# 1000 and 10000, counted from the start) and the change between the first
# and the last: the windows' memory must come back, so the figures stay
# within a few megabytes of each other however many windows come and go.
# Not run by bench/run (it needs a display).
here=$(cd "$(dirname "$0")" && pwd)
kiv=${1:-$here/../../build/kiv}
counts=${2:-"1000 10000"}
script=$(mktemp /tmp/kiv-window-loop-XXXXXX.kiv)
trap 'rm -f "$script"' EXIT
cat > "$script" <<EOF
Kiv [Title: "window_loop"]
rss: func [/local status kb] [
    status: read %/proc/self/status
    parse status [thru "VmRSS:" copy kb to "kB"]
    to integer! trim kb
]
counts: [$counts]
first-rss: none
opened: 0
start: now/time/precise
foreach count counts [
    while [opened < count] [
        win: view/no-wait compose [
            title (rejoin ["window " opened])
            text "a window" button "close" [unview]
            field 100 on-change [face/text]
        ]
        loop 3 [do-events/no-wait]
        unview/only win
        opened: opened + 1
    ]
    recycle
    loop 10 [do-events/no-wait]
    now-rss: rss
    unless first-rss [first-rss: now-rss]
    print ["windows:" count "resident:" round/to now-rss / 1024.0 0.1 "MB"]
]
print ["change:" round/to now-rss - first-rss / 1024.0 0.1 "MB from" first counts "to" last counts "windows"]
print ["elapsed:" to float! now/time/precise - start]
EOF
unset WAYLAND_DISPLAY
HOME=$(mktemp -d) "$here/../../tests/support/xvfb_run.sh" "$kiv" --cli "$script"
