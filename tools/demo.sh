#!/usr/bin/env bash
# A short tour of qv2 against the simulator: log in, list the jobs, pause a
# job and resume it, show its information; then create a job with two files,
# add a third through the upload service, process the job and watch it run to
# its end, and download its output, which must have the bytes of its first file.
#
# Usage: tools/demo.sh [BUILD_DIR]
#   Without BUILD_DIR it first installs what is missing (tools/install-deps.sh),
#   configures ./build and builds qv2 and qv2-sim there; with one it uses the
#   tools already built in BUILD_DIR and builds nothing.
#
# The simulator runs on ephemeral loopback ports, its upload service too
# (qv2 --upload-port tells the library where), and is stopped on
# every way out; its files and the downloads live in a temporary directory
# removed at exit.  Each qv2 command is echoed before it runs; the script exits
# non-zero as soon as one fails.
set -euo pipefail

if [ $# -eq 0 ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  bash "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target qv2 qv2-sim
  set -- "$root/build"
fi
build_arg=$1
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

mkdir "$workdir/staging" "$workdir/output"
echo "\$ qv2-sim --config $config --port 0 --workflow-step-ms 400 --staging ... --output ... &"
"$sim" --config "$config" --port 0 --workflow-step-ms 400 \
  --staging "$workdir/staging" --output "$workdir/output" >"$workdir/sim.out" 2>"$workdir/sim.err" &
sim_pid=$!

# The simulator names its ports, the upload service's on a line of its own;
# wait up to ~10 s for both.
port=
upload_port=
for _ in $(seq 100); do
  port=$(sed -n 's/^qv2-sim listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$workdir/sim.out")
  upload_port=$(sed -n 's/^qv2-sim upload listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$workdir/sim.out")
  [ -n "$port" ] && [ -n "$upload_port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ] || [ -z "$upload_port" ]; then
  echo "demo: the simulator did not report its ports" >&2
  cat "$workdir/sim.out" "$workdir/sim.err" >&2 || true
  exit 1
fi
cat "$workdir/sim.out"

common=(--server "127.0.0.1:$port" --upload-port "$upload_port" --user demo --password-file "$password_file")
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
echo "(PROGRESS is the server's figure as it reports it: the sample's J-1005 says 150%,"
echo " as real servers sometimes do; \"job info\" gives 0 for a figure outside 0-100.)"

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

# Files: a job of our own with two files, uploaded as it is created;
# processing a job makes its output from its first file, so the output
# fetched must have the first file's bytes.
first_file=tools/sim/sample/poster-a1.txt
second_file="$workdir/notes.txt"
[ -r "$first_file" ] || { echo "demo: $first_file is missing" >&2; exit 66; }
printf 'Proof for the spring poster: check the bleed.\n' >"$second_file"
echo
echo "\$ qv2 ${common[*]} --json job create --workflow \"Digital proof\" --name \"Demo poster\" --files $first_file,$second_file"
created=$("$qv2" "${common[@]}" --json job create --workflow "Digital proof" --name "Demo poster" \
          --files "$first_file,$second_file") || { echo "demo: step failed: job create" >&2; exit 1; }
echo "$created"
upload_job=$(sed -n 's/.*"jobId": "\([^"\\]*\)".*/\1/p' <<<"$created")
[ -n "$upload_job" ] || { echo "demo: job create printed no job id" >&2; exit 1; }
output_file="$workdir/output-$upload_job.txt"
q job info "$upload_job"
q job files "$upload_job"
# One file more, through the upload service on port 18083.
q job add-file "$upload_job" "$second_file" --upload
# Processing runs the job through the simulated workflow; --wait follows it
# to its end through the server's status callbacks (a bar on a terminal).
q job process "$upload_job" --wait --max-wait 60
q job output "$upload_job" --to "$output_file" --dime
same_bytes() { # what, file
  echo
  echo "\$ cmp $first_file <$1>"
  if ! cmp "$first_file" "$2"; then
    echo "demo: $1 differs from $first_file" >&2
    exit 1
  fi
}
same_bytes "the downloaded output" "$output_file"
echo "demo: the job $upload_job made here kept every byte of its first file ($(wc -c <"$output_file") bytes)"

echo
echo "demo: done"
