#!/usr/bin/env bash
# Runs a program inside a private D-Bus session whose Secret Service is a fresh
# gnome-keyring in $HOME (a temporary folder), unlocked at start. The daemon
# creates its "login" keyring only for a non-empty password, so the throwaway
# keyring gets a fixed one.
set -u
exec dbus-run-session -- bash -c '
  printf "orvi-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
      break
    fi
    sleep 0.1
  done
  ORVI_TEST_KEYRING_PID=$daemon "$@"
  rc=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit $rc
' run_with_keyring "$@"
