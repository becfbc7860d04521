#!/bin/sh
# Runs one fuzz target as CI does: every seed and every past finding once, then new inputs
# for a bounded time. Memory is capped well below what a declared length could ask for,
# so a run whose memory followed one fails.
#   run.sh FUZZER SEEDS REGRESSIONS WORK SECONDS
# What the fuzzer finds is kept in WORK/findings. Once mended, a finding goes into
# REGRESSIONS, so that every later run, and hostile_test in every build, replays it.
set -eu
fuzzer=$1
seeds=$2
regressions=$3
work=$4
seconds=$5

mkdir -p "$work/corpus" "$work/findings"
limits="-rss_limit_mb=512 -malloc_limit_mb=64 -timeout=10 -max_len=8192"
limits="$limits -artifact_prefix=$work/findings/"

"$fuzzer" $limits -runs=0 "$seeds"
if [ -d "$regressions" ]; then
  "$fuzzer" $limits -runs=0 "$regressions"
fi
"$fuzzer" $limits -max_total_time="$seconds" -print_final_stats=1 "$work/corpus" "$seeds"
