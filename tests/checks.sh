# Counted checks for the shell-driven tests (sourced; needs $tmp, a folder of the caller's).
#   check "what" COMMAND...: runs COMMAND, prints "ok: what" or "FAILED: what" with the end of its
#     output; CHECK_SHOW (an extended regular expression), when set, picks lines of a passing
#     check's output that are worth showing too
#   checks_summary: prints "N passed, N failed"; its status is that of the whole run
passed=0 failed=0
check() {
  local what="$1"; shift
  if "$@" >"$tmp/last.log" 2>&1; then
    echo "ok: $what"; passed=$((passed + 1))
    if [ -n "${CHECK_SHOW:-}" ]; then
      grep -a -E "$CHECK_SHOW" "$tmp/last.log" | tr -d '\r' | sed 's/^/    /'
    fi
  else
    echo "FAILED: $what"; sed 's/^/    /' "$tmp/last.log" | tail -n 30; failed=$((failed + 1))
  fi
  return 0
}
checks_summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
