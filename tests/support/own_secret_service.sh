#!/bin/sh
# Runs a test program with a session bus and an unlocked keyring of its own, kept under its test home, so that
# CTest entries run side by side never read, store or delete each other's secrets; also where ctest itself runs
# without a session bus. A "nodbus" entry (bus disabled) and a run outside CTest (no test home) run as they are.
case "${DBUS_SESSION_BUS_ADDRESS:-}" in
disabled:*) exec "$@" ;;
esac
[ -n "${VONNEL_TEST_HOME:-}" ] || exec "$@"
# Without the tools for a bus of its own the entry is cut off any shared one, whose keyring entries run side by side
# would share: the program then keeps its secrets in memory, as on a desktop without a Secret Service.
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    DBUS_SESSION_BUS_ADDRESS=disabled:
    export DBUS_SESSION_BUS_ADDRESS
    exec "$@"
fi
# A fresh keyring for every run, and a runtime folder of its own for the daemon's socket.
rm -rf "$VONNEL_TEST_HOME/data/keyrings" "$VONNEL_TEST_HOME/runtime"
mkdir -p "$VONNEL_TEST_HOME/data" "$VONNEL_TEST_HOME/runtime"
chmod 700 "$VONNEL_TEST_HOME/runtime"
XDG_RUNTIME_DIR="$VONNEL_TEST_HOME/runtime"
export XDG_RUNTIME_DIR
exec dbus-run-session -- sh -c 'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
    sh "$@"
