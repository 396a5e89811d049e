#!/usr/bin/env bash
# A short tour of qv2 against the simulator: log in, list the jobs, pause a
# job and resume it, show its information; then upload a file to a job,
# process the job and download its output, which must have the same bytes.
#
# Usage: tools/demo.sh [BUILD_DIR]     (default ./build; nothing is built here:
#        cmake -S . -B build && cmake --build build first)
#
# The simulator runs on an ephemeral loopback port, with its upload service
# on 18083 (where the library always uploads job files), and is stopped on
# every way out; its files and the downloads live in a temporary directory
# removed at exit.  Each qv2 command is echoed before it runs; the script exits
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

upload_port=18083
mkdir "$workdir/staging" "$workdir/output"
echo "\$ qv2-sim --config $config --port 0 --upload-port $upload_port --staging ... --output ... &"
"$sim" --config "$config" --port 0 --upload-port "$upload_port" \
  --staging "$workdir/staging" --output "$workdir/output" >"$workdir/sim.out" 2>"$workdir/sim.err" &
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
  if grep -q "upload:" "$workdir/sim.err" 2>/dev/null; then
    echo "demo: port $upload_port is busy: the simulator's upload service needs it (the library" >&2
    echo "demo: always uploads job files there); stop what listens on 127.0.0.1:$upload_port and retry" >&2
    cat "$workdir/sim.err" >&2 || true
    exit 1
  fi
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

# Files: J-1003's first input file is sample/poster-a1.txt, and processing a
# job makes its output from its first input file.  Uploading that same file
# to J-1003 and fetching the output must therefore give back its bytes.
upload_job=J-1003
upload_file=tools/sim/sample/poster-a1.txt
output_file="$workdir/output-$upload_job.txt"
[ -r "$upload_file" ] || { echo "demo: $upload_file is missing" >&2; exit 66; }
q job add-file "$upload_job" "$upload_file" --upload
q job files "$upload_job"
q job process "$upload_job"
q job output "$upload_job" --to "$output_file" --dime
same_bytes() { # what, file
  echo
  echo "\$ cmp $upload_file <$1>"
  if ! cmp "$upload_file" "$2"; then
    echo "demo: $1 differs from $upload_file" >&2
    exit 1
  fi
}
same_bytes "the server's copy of the upload" "$workdir/staging/$upload_job/$(basename "$upload_file")"
same_bytes "the downloaded output" "$output_file"
echo "demo: upload and download of $upload_job kept every byte ($(wc -c <"$output_file") bytes)"

echo
echo "demo: done"
