# Sourced by the test layers written in bash: their checks, and the count a layer ends on.

# bilan NAME PASSED FAILED [SKIPPED]: prints "NAME: N passed, N failed[, N skipped]". Fails when a
# test failed, or when none ran: a layer whose tests were all skipped, or that found none, has
# shown nothing.
bilan() {
  echo "$1: $2 passed, $3 failed${4:+, $4 skipped}"
  if [ "$(($2 + $3))" -eq 0 ]; then
    if [ "${4:-0}" -gt 0 ]; then echo "$1: no test ran, all $4 skipped"; else echo "$1: no test ran"; fi
    return 1
  fi
  [ "$3" -eq 0 ]
}

# verifier DESCRIPTION COMMAND...: one check, counted in $passes or $echecs.
verifier() {
  local desc=$1
  shift
  if "$@"; then
    echo "  ok   $desc"
    passes=$((${passes:-0} + 1))
  else
    echo "  FAIL $desc"
    echecs=$((${echecs:-0} + 1))
  fi
}
egal() { [ "$1" = "$2" ] || { echo "    expected [$2], got [$1]" >&2; return 1; }; }
