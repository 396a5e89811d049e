#!/usr/bin/env bash
# Builds everything and runs every test with ctest: once as a normal build,
# then (QV2_SANITIZERS=1, the default under CI) under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
run() { # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}
run build
sanitizers=${QV2_SANITIZERS:-${CI:+1}}
if [ "${sanitizers:-0}" = 1 ]; then
  run build-asan -DQV2_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
  run build-tsan -DQV2_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
fi
