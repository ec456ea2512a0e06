# shellcheck shell=bash
# Sourced by the check scripts: check WHAT COMMAND... runs one check and counts it; finish
# prints "N passed, M failed" and fails when any check did.
passed=0 failed=0
check() { # what, command...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failed=$((failed + 1))
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
