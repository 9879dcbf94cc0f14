# Sourced by the bench scripts: the binary they time, the pinning, and the
# times of their rounds. Every round runs each command once, in the same
# order, so that a slow spell of this shared machine hits all of them
# alike; a time is the median of the rounds, a ratio the median of the
# rounds' own ratios, shown with the lowest and the highest of them.
#
#   RUNS=n    rounds (default 5, at least 3)
#   PIN=c     every command pinned to processor c (taskset)
#   QUORLEX=path   time that binary instead of building one
#
#   timed NAME [ARGS...]   runs NAME ARGS, adds its wall time to times[NAME]
#   median NAME            the median of NAME's times, in seconds
#   ratio A B              the rounds' ratios A/B: "median lowest highest"
#   spread A B [DIGITS]    the same as a table cell: "lowest–highest×",
#                          with DIGITS decimals (default 2)
#   rates NAME BYTES       the rounds' lowest and highest rate of BYTES in
#                          NAME's time, as a table cell: "a–b MiB/s"

runs=${RUNS:-5}
[ "$runs" -ge 3 ] || { echo "RUNS must be 3 or more" >&2; exit 2; }
if [ -n "${QUORLEX:-}" ]; then
  q=$(realpath "$QUORLEX")
else
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-bench --target quorlex -j 4 >/dev/null
  q=$PWD/build-bench/quorlex
fi
pin=()
[ -n "${PIN:-}" ] && pin=(taskset -c "$PIN")

declare -A times
timed() {
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  times[$1]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }') "
  return 0
}

# The median of numbers, one a line.
medianof() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | medianof; }

ratio() {
  paste -d ' ' <(tr ' ' '\n' <<<"${times[$1]}" | grep .) <(tr ' ' '\n' <<<"${times[$2]}" | grep .) |
    awk '{ print $1 / $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.6g %.6g %.6g\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'
}
spread() {
  ratio "$1" "$2" | awk -v d="${3:-2}" '{ printf "%.*f–%.*f×\n", d, $2, d, $3 }'
}
rates() {
  tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -g |
    awk -v b="$2" '{ v[NR] = $1 } END { printf "%.0f–%.0f MiB/s\n", b / v[NR] / 1048576, b / v[1] / 1048576 }'
}
