#!/usr/bin/env bash
# Uses each zip of dist/ as a Windows caller would: unpacks it into a fresh
# directory, builds examples/windows/submit_job.c with MinGW from the zip's
# contents alone, and runs it under wine against a native qv2-sim: session,
# job, its callbacks, processing, the download of its output, close and exit;
# once over http and once over https, verifying the simulator's certificate
# with the CA that qvsslclient.ini beside the program names. Then
# tests/windows/load_and_exit.c, also from the zip alone: a process that
# registered for callbacks ends at once, returning from main with the DLL
# loaded and after FreeLibrary. And tests/windows/contacts_exception.cpp, a
# MinGW C++ caller with libgcc linked statically: what the contact classes
# raise reaches its own catch blocks.
# Each run has its own network namespace (loopback only, the simulator
# inside), its own WINEPREFIX and its own wineserver.
#   check-zip.sh [i686|x86_64 ...]    default: both
# QV2_LINUX_BUILD: the Linux build holding tools/sim/qv2-sim (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=${QV2_LINUX_BUILD:-$root/build}
sim=$linux_build/tools/sim/qv2-sim
[ -x "$sim" ] || { echo "check-zip: no $sim (build Linux first)" >&2; exit 1; }
archs=("$@")
((${#archs[@]})) || archs=(i686 x86_64)
version=$(sed -n 's/^project(qv2_client VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

# Inside the namespace: loopback up, the simulator, the program, its checks.
run_inside() {  # dir exe
  local dir=$1 exe=$2 status=0
  ip link set lo up
  run_once "$dir" "$exe" http localhost:18081 || status=1
  run_once "$dir" "$exe" https localhost:18082 tls || status=1
  run_exit "$dir" load_and_exit.exe exit || status=1
  run_exit "$dir" load_by_hand.exe unload || status=1
  (cd "$dir" && timeout 120 wine contacts_exception.exe) > "$dir/run.log" 2>&1 ||
    { echo "-- contacts_exception: FAILED"; status=1; }
  grep -v "^wine: configuration in" "$dir/run.log" || true
  return $status
}

# The process is gone soon after its last line: nothing waits at its end.
run_exit() {  # dir exe mode
  local dir=$1 exe=$2 mode=$3 status=0
  "$sim" --config "$root/tools/sim/example.conf" --port 18081 --upload-port 0 > "$dir/sim.log" 2>&1 &
  local sim_pid=$!
  for _ in $(seq 100); do grep -q "listening on" "$dir/sim.log" && break; sleep 0.1; done
  (cd "$dir" && timeout 120 wine "$exe" "$mode" localhost:18081 demo demo-pass-2026) > "$dir/run.log" 2>&1 || status=$?
  local gone
  gone=$(date +%s%3N)
  kill "$sim_pid"; wait "$sim_pid" || true
  grep -v "^wine: configuration in" "$dir/run.log" || true
  local ending
  ending=$(tr -d '\r' < "$dir/run.log" | sed -n 's/^ending at \([0-9]*\)$/\1/p')
  if ((status != 0)) || [ -z "$ending" ]; then
    echo "-- $mode: exit $status"; return 1
  fi
  # Wine itself takes a moment to take a process down; a wait on the
  # library's threads took from ten seconds to for ever.
  echo "-- $mode: gone $((gone - ending)) ms after its last line"
  ((gone - ending < 5000)) || { echo "the process outlived its end"; return 1; }
}

run_once() {  # dir exe name server [tls]
  local dir=$1 exe=$2 name=$3 server=$4 tls=${5:-}
  rm -rf "$dir/server-output" "$dir/output.txt"
  "$sim" --config "$root/tools/sim/example.conf" --port 18081 --upload-port 0 \
    --tls-port 18082 --cert "$dir/server.pem" --key "$dir/server.key" \
    --workflow-step-ms 100 --output "$dir/server-output" > "$dir/sim.log" 2>&1 &
  local sim_pid=$!
  for _ in $(seq 100); do grep -q "tls listening on" "$dir/sim.log" && break; sleep 0.1; done
  local status=0 start=$SECONDS
  (cd "$dir" && timeout 180 wine "$exe" "$server" demo demo-pass-2026 "Offset CMYK" output.txt $tls) \
    > "$dir/run.log" 2>&1 || status=$?
  echo "-- $name: ran in $((SECONDS - start)) s, exit $status"
  kill "$sim_pid"; wait "$sim_pid" || true
  grep -v "^wine: configuration in" "$dir/run.log" || true
  if ((status == 0)) && [ ! -s "$dir/output.txt" ]; then
    echo "no output file downloaded"; status=1
  fi
  if ((status == 0)) && ! cmp -s "$dir/output.txt" "$(ls "$dir"/server-output/*-output* | head -n1)"; then
    echo "the downloaded output differs from the server's"; status=1
  fi
  if ((status == 0)) && ! grep -q "^event: " "$dir/run.log"; then
    echo "no callback arrived"; status=1
  fi
  return $status
}

failed=0
for arch in "${archs[@]}"; do
  case $arch in i686) suffix=win32 winearch=win32 ;; x86_64) suffix=win64 winearch=win64 ;;
    *) echo "unknown architecture: $arch" >&2; exit 2 ;; esac
  zip=$root/dist/qv2_client-$version-$suffix.zip
  dir=$(mktemp -d "${TMPDIR:-/tmp}/qv2-check-zip-$arch.XXXXXX")
  unzip -q "$zip" -d "$dir"
  pkg=$dir/qv2_client-$version-$suffix
  # The zip alone: its header, its import library, its DLL beside the program.
  "$arch-w64-mingw32-gcc" -std=c11 -Wall -Wextra -Werror -O2 -I "$pkg/include" \
    "$root/examples/windows/submit_job.c" -L "$pkg/lib" -lqv2_client -o "$dir/submit_job.exe"
  "$arch-w64-mingw32-gcc" -std=c11 -Wall -Wextra -Werror -O2 -I "$pkg/include" \
    "$root/tests/windows/load_and_exit.c" -L "$pkg/lib" -lqv2_client -o "$dir/load_and_exit.exe"
  "$arch-w64-mingw32-gcc" -std=c11 -Wall -Wextra -Werror -O2 -DLOAD_BY_HAND -I "$pkg/include" \
    "$root/tests/windows/load_and_exit.c" -o "$dir/load_by_hand.exe"
  "$arch-w64-mingw32-g++-posix" -std=c++17 -Wall -O2 -static -I "$pkg/include" \
    "$root/tests/windows/contacts_exception.cpp" "$pkg/lib/libqv2_client.dll.a" -o "$dir/contacts_exception.exe"
  cp "$pkg/bin/qv2_client.dll" "$dir/"
  # The MSVC import library resolves the same program (as link.exe would use it).
  "$arch-w64-mingw32-gcc" -std=c11 -O2 -I "$pkg/include" "$root/examples/windows/submit_job.c" \
    "$pkg/lib/qv2_client.lib" -o "$dir/submit_job_msvc_implib.exe"
  # (Read whole: grep -q ending the pipe early would fail it under pipefail.)
  imports=$("$arch-w64-mingw32-objdump" -p "$dir/submit_job_msvc_implib.exe")
  grep -q "DLL Name: qv2_client.dll" <<<"$imports" ||
    { echo "check-zip $arch: qv2_client.lib does not import from qv2_client.dll"; exit 1; }
  # The simulator's certificate, for localhost, is its own CA.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
    -keyout "$dir/server.key" -out "$dir/server.pem" 2>/dev/null
  printf '[SSL Client]\r\nCA PEM=Z:%s\r\n' "$(echo "$dir/server.pem" | tr / '\\')" > "$dir/qvsslclient.ini"
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/qv2-wine-$arch.XXXXXX")
  export WINEPREFIX=$prefix WINEARCH=$winearch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export -f run_inside run_once run_exit; export sim root
  echo "== $arch: $(basename "$zip")"
  if unshare -n bash -c 'run_inside "$0" "$1"; s=$?; wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; exit $s' \
       "$dir" submit_job.exe; then
    echo "check-zip $arch: passed"
  else
    echo "check-zip $arch: FAILED (kept $dir)"; failed=1
    rm -rf "$prefix"; continue
  fi
  rm -rf "$prefix" "$dir"
done
exit $failed
