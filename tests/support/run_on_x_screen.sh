#!/bin/sh
# Runs a test program on a virtual 1280x800 X screen, with the window manager named first ("openbox") or with
# none ("none"): windows then meet a real window system, its frames and its own answers to the sizes asked for.
# Usage: run_on_x_screen.sh openbox|none PROGRAM [ARGS...]
wm="$1"
shift
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" sh -c '
    wm="$1"; shift
    if [ "$wm" != none ]; then
        "$wm" >/dev/null 2>&1 &
        pid=$!
        # Windows shown before the manager runs would go without frames.
        sleep 1
    fi
    "$@"
    rc=$?
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit $rc
' sh "$wm" "$@"
