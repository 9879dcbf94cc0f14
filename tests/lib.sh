# Sourced by the test scripts. fail counts a failed check and lets the
# script go on to the next; finish ends the script: status 1 and the count
# when a check failed (with a hint where to look, if one is given),
# otherwise the line that says what holds.
#
#   fail WHAT...
#   finish SUCCESS_LINE [HINT]

fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

finish() {
    if [ "$fails" -gt 0 ]; then
        echo "$fails check(s) failed${2:+; $2}" >&2
        exit 1
    fi
    echo "$1"
}
