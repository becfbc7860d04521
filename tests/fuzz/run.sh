#!/bin/sh
# Runs one fuzz target as CI does: every seed and every past finding once, then new inputs
# for a bounded time. Memory is capped well below what a declared length could ask for,
# so a run whose memory followed one fails.
#   run.sh FUZZER SEEDS REGRESSIONS WORK SECONDS
# What the fuzzer finds is kept in WORK/findings. Once mended, a finding goes into
# REGRESSIONS, so that every later run, and hostile_test in every build, replays it.
#
# libFuzzer ends at -max_total_time with "Done N runs" and status 0, and with "run
# interrupted" and status 72 whenever a SIGINT or SIGTERM reaches it, from wherever it
# comes; it even takes back a SIGINT it was started with ignored, as a shell starts a
# background job, so that it alone of the whole run ends on one. Nothing in the test
# sends either (a ctest timeout is a SIGKILL): a signal meant for the test reaches this
# script too, and ends it, while one that reached the fuzzer alone, sent by whoever
# stops processes by name on a shared machine, is no finding, and the fuzzer runs again
# for the time that was left.
set -eu
fuzzer=$1
seeds=$2
regressions=$3
work=$4
seconds=$5

stopped=""
trap 'stopped=130' INT
trap 'stopped=143' TERM

mkdir -p "$work/corpus" "$work/findings"
limits="-rss_limit_mb=512 -malloc_limit_mb=64 -timeout=10 -max_len=8192"
limits="$limits -artifact_prefix=$work/findings/"

# Runs the fuzzer with these arguments, and for the time left until $end where that is
# set; again where a signal stopped it alone, three times at most.
fuzz() {
  restarts=0
  found=$(ls -A "$work/findings")
  while :; do
    time_limit=""
    if [ -n "$end" ]; then
      left=$((end - $(date +%s)))
      [ "$left" -gt 0 ] || return 0
      time_limit="-max_total_time=$left"
    fi
    status=0
    "$fuzzer" $limits $time_limit "$@" || status=$?
    [ -z "$stopped" ] || exit "$stopped"
    if [ "$status" -ne 72 ] || [ "$restarts" -ge 3 ] || [ "$(ls -A "$work/findings")" != "$found" ]; then
      return "$status"
    fi
    restarts=$((restarts + 1))
    echo "run.sh: $(basename "$fuzzer") was stopped by a signal from outside the test:" \
      "that is no finding, and it runs again" >&2
  done
}

end=""
fuzz -runs=0 "$seeds"
if [ -d "$regressions" ]; then
  fuzz -runs=0 "$regressions"
fi
end=$(($(date +%s) + seconds))
fuzz -print_final_stats=1 "$work/corpus" "$seeds"
