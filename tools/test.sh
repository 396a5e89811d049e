#!/usr/bin/env bash
# Builds everything and runs every test with ctest: once as a normal build,
# then (QV2_SANITIZERS=1, the default under CI) under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer.
# Under CI (or with QV2_FAIL_ON_SKIP=1) a test that did not run (skipped,
# disabled, not built) fails the run like a failed one, named in the output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
fail_on_skip=${QV2_FAIL_ON_SKIP:-${CI:+1}}
# The tests ctest lists as not run in its log (file), one a line.
not_run() {
  sed -n '/^The following tests did not run:/,/^$/p' "$1" | grep -E '^[[:space:]]+[0-9]+ - ' || true
  grep -E '\*\*\*Not Run' "$1" || true
}
run() { # build-dir, extra cmake args...
  local dir=$1; shift
  # Tests are built whatever the cache says (an install may have turned them off).
  cmake -S . -B "$dir" -DBUILD_TESTING=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  local log="$dir/ctest-output.log"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs" --timeout 300 2>&1 | tee "$log"
  if [ "${fail_on_skip:-0}" = 1 ]; then
    local skipped
    skipped=$(not_run "$log")
    if [ -n "$skipped" ]; then
      echo "test.sh: tests did not run in $dir; under CI every test must run:" >&2
      echo "$skipped" >&2
      exit 1
    fi
  fi
}
# Each stage says how long it took (the CI budget is kept per stage).
stage() { # name, command...
  local name=$1 start=$SECONDS; shift
  "$@"
  echo "test.sh: stage $name took $((SECONDS - start)) s"
}
# The sources as .clang-format has them (tools/format.sh fixes them).
stage format bash tools/format.sh --check
stage linux run build
sanitizers=${QV2_SANITIZERS:-${CI:+1}}
if [ "${sanitizers:-0}" = 1 ]; then
  stage linux-asan run build-asan -DQV2_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
  stage linux-tsan run build-tsan -DQV2_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
fi
# Under CI (or with QV2_FUZZ_SECONDS) each fuzz target runs a bounded time;
# a crash or sanitizer report fails the run.
fuzz_seconds=${QV2_FUZZ_SECONDS:-${CI:+60}}
if [ -n "${fuzz_seconds:-}" ]; then
  stage fuzz bash tools/fuzz.sh "$fuzz_seconds"
fi
# The Windows DLLs, cross-built with mingw-w64, and their tests under wine
# (by default under CI; QV2_WINDOWS=1 asks for them elsewhere).
windows=${QV2_WINDOWS:-${CI:+1}}
if [ "${windows:-0}" = 1 ]; then
  stage windows-build bash tools/windows/build.sh
  stage windows-test bash tools/windows/test.sh
  stage windows-zip bash tools/windows/check-zip.sh
fi
