#!/bin/sh
# xvfb_run.sh COMMAND [ARGS...]: runs the command on an X server of its own.
# `xvfb-run -a` takes the first server number it sees free, so two tests
# started together can take the same one and share a server, each then
# seeing (and typing into) the other's windows. Here a number is claimed by
# a lock first; the lock goes with the last process that holds it open.
# The server repeats no key ("-r"; the screen is xvfb-run's own default): a
# key that xdotool presses and, its process held up on a loaded machine,
# releases more than 660 ms later would otherwise repeat, into the window it
# was meant for or, when its press closed that one, into the next.
n=100
while [ "$n" -lt 1000 ]; do
    exec 9> "/tmp/kiv-xvfb-$n.lock"
    if flock -n 9 && [ ! -e "/tmp/.X$n-lock" ]; then
        exec xvfb-run -n "$n" -s "-screen 0 1280x1024x24 -r" "$@"
    fi
    exec 9>&-
    n=$((n + 1))
done
echo "xvfb_run.sh: no free X server number" >&2
exit 1
