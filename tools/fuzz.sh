#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs
# each for SECONDS (default 60) from seeds made of the wire tests' canned
# answers.  Fails on the first crash, leak or sanitizer report; what a run
# found is kept as build-fuzz/fuzz/<target>-crash-*.
#   tools/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(answer_fuzz dime_fuzz listener_fuzz profile_fuzz scan_fuzz)
dir=build-fuzz
cmake -S . -B "$dir" -DQV2_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" make_seeds
out=$dir/fuzz
"$out/make_seeds" "$out/seeds"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  mkdir -p "$out/corpus/$name"
  echo "== $t: ${seconds}s"
  # -rss_limit_mb and -max_len keep one input within what a run can hold.
  status=0
  "$out/$t" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 -timeout=20 \
            -artifact_prefix="$out/$t-" -print_final_stats=1 \
            "$out/corpus/$name" "$out/seeds/$name" >"$out/$t.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$out/$t.log" || true
  if [ "$status" != 0 ]; then
    echo "fuzz.sh: $t failed (status $status); see $out/$t.log and $out/$t-*" >&2
    exit 1
  fi
done
