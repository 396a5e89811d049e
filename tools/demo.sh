#!/usr/bin/env bash
# A short tour of qv2 against the simulator: log in, list the jobs, pause a
# job and resume it, show its information.
#
# Usage: tools/demo.sh [BUILD_DIR]     (default ./build; nothing is built here:
#        cmake -S . -B build && cmake --build build first)
#
# The simulator runs on an ephemeral loopback port and is stopped on every
# way out.  Each qv2 command is echoed before it runs; the script exits
# non-zero as soon as one fails.
set -euo pipefail

build_arg=${1:-./build}
if [ ! -d "$build_arg" ]; then
  echo "demo: build directory $build_arg not found (build first, or pass it as \$1)" >&2
  exit 64
fi
build=$(cd "$build_arg" && pwd)
cd "$(dirname "$0")/.."

# The binaries, where the build put them.
find_tool() { # name, usual path...
  local name=$1; shift
  local p
  for p in "$@"; do
    [ -x "$p" ] && { echo "$p"; return 0; }
  done
  p=$(find "$build" -maxdepth 4 -type f -name "$name" -perm -u+x 2>/dev/null | head -n 1)
  [ -n "$p" ] && { echo "$p"; return 0; }
  echo "demo: $name not found under $build (was it built?)" >&2
  return 1
}
sim=$(find_tool qv2-sim "$build/tools/sim/qv2-sim" "$build/qv2-sim")
qv2=$(find_tool qv2 "$build/tools/cli/qv2" "$build/qv2")
config=tools/sim/example.conf
password_file=tools/sim/demo-password.txt
for f in "$config" "$password_file"; do
  [ -r "$f" ] || { echo "demo: $f is missing" >&2; exit 66; }
done

workdir=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "\$ qv2-sim --config $config --port 0 &"
"$sim" --config "$config" --port 0 >"$workdir/sim.out" 2>"$workdir/sim.err" &
sim_pid=$!

# The first line of the simulator's output names its port; wait up to ~10 s.
port=
for _ in $(seq 100); do
  if IFS= read -r line <"$workdir/sim.out" && [[ $line =~ ^qv2-sim\ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then
    port=${BASH_REMATCH[1]}
    break
  fi
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: the simulator did not report its port" >&2
  cat "$workdir/sim.out" "$workdir/sim.err" >&2 || true
  exit 1
fi
echo "$line"

common=(--server "127.0.0.1:$port" --user demo --password-file "$password_file")
q() { # qv2 arguments...
  echo
  echo "\$ qv2 ${common[*]} $*"
  if ! "$qv2" "${common[@]}" "$@"; then
    echo "demo: step failed: qv2 $*" >&2
    exit 1
  fi
}

q login
q jobs

# A job to pause: the first active one that is not paused already.
job=
candidates=$("$qv2" "${common[@]}" --json jobs --tracker --count 50 |
             sed -n 's/.*"jobId": "\([^"\\]*\)".*/\1/p') || true
for id in $candidates; do
  st=$("$qv2" "${common[@]}" --json job status "$id") || continue
  if [[ $st == *'"active": true'* && $st != *'"statusCode": 11,'* ]]; then
    job=$id
    break
  fi
done
if [ -z "$job" ]; then
  echo "demo: the simulator lists no active, unpaused job" >&2
  exit 1
fi

q job pause "$job"
q job status "$job"
q job resume "$job"
q job status "$job"
q job info "$job"

echo
echo "demo: done"
