#!/bin/sh
# Runs a test program on a virtual 1280x800 X screen, with the window manager named first ("openbox") or with
# none ("none"): windows then meet a real window system, its frames and its own answers to the sizes asked for.
# Usage: run_on_x_screen.sh openbox|none PROGRAM [ARGS...]
wm="$1"
shift
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" sh -c '
    wm="$1"; shift
    if [ "$wm" != none ]; then
        # Windows shown before the manager runs would go without frames: the program starts once the manager
        # says it is ready, however long a loaded machine takes.
        ready="$(mktemp -u)"
        "$wm" --startup "touch $ready" >/dev/null 2>&1 &
        pid=$!
        waited=0
        while [ ! -e "$ready" ] && kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 1200 ]; do
            sleep 0.05
            waited=$((waited + 1))
        done
        [ -e "$ready" ] || { echo "the window manager did not start" >&2; kill "$pid" 2>/dev/null; exit 1; }
        rm -f "$ready"
    fi
    "$@"
    rc=$?
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit $rc
' sh "$wm" "$@"
