#!/usr/bin/env bash
# Runs one test program with its own temporary HOME, removed afterwards.
set -u
home="$(mktemp -d "${TMPDIR:-/tmp}/orvi-test-home.XXXXXX")"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_RUNTIME_DIR="$home/.run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$@"
