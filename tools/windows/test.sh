#!/usr/bin/env bash
# Builds the Windows test programs in build-windows/<arch> (the build of
# tools/windows/build.sh, with BUILD_TESTING on) and runs them under wine,
# for i686 and x86_64.
#
# Each architecture runs in a network namespace of its own (unshare -n, so
# root), with a wine prefix and a wineserver of its own (wine creates its
# sockets in the wineserver: a server from another namespace would put them
# there). qv2-sim runs natively in the same namespace; the programs learn
# where from the environment (tests/windows/sim_e2e_test.cpp says what).
# Inside a namespace the programs run side by side.
#
# Fails when an architecture ran no test, when a program ran none, when a
# test failed, or when a program did not end within its bound.
#
# Environment:
#   QV2_WINDOWS_BUILD   build root (default: build-windows of the clone)
#   QV2_WINDOWS_ARCHES  architectures (default: "i686 x86_64")
#   QV2_SIM             a native qv2-sim (default: build/tools/sim/qv2-sim,
#                       built there when missing)
#   QV2_WINDOWS_TEST_BOUND   seconds for one program (default 300)
#   QV2_WINDOWS_STAGE_BOUND  seconds for one architecture (default 900)
#   QV2_WINDOWS_JOBS    programs at once in a namespace (default 2)
#   QV2_WINDOWS_NO_BUILD  set: run the programs already built, build nothing
#   QV2_WINDOWS_TEST_ARGS further arguments for every program (--gtest_filter=...)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_ROOT=${QV2_WINDOWS_BUILD:-$ROOT/build-windows}
ARCHES=${QV2_WINDOWS_ARCHES:-"i686 x86_64"}
TEST_BOUND=${QV2_WINDOWS_TEST_BOUND:-300}
STAGE_BOUND=${QV2_WINDOWS_STAGE_BOUND:-900}
JOBS=${QV2_WINDOWS_JOBS:-2}
SELF=$ROOT/tools/windows/test.sh

say() { printf 'windows-test: %s\n' "$*"; }

# A Unix path as a Windows program sees it (wine maps / to Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# TestPki's files in $1, made as tests/support/peer.cpp makes them on Linux
# (its extension sections are read from there).
make_test_certs() {
    local dir=$1 ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
    sed -n '/^const char kPkiConfig\[\] =/,/;$/p' "$ROOT/tests/support/peer.cpp" |
        sed -n 's/^ *"\(.*\)\\n";\{0,1\}$/\1/p' >"$dir/pki.cnf"
    grep -q '^\[client_ext\]' "$dir/pki.cnf" || { say "no certificate extensions in tests/support/peer.cpp"; return 1; }
    serial() { printf '0x%s' "$(openssl rand -hex 8 | sed 's/^./1/')"; }
    make_ca() {
        openssl req -x509 -new -config "$dir/pki.cnf" "${ec[@]}" -keyout "$dir/$2" -out "$dir/$1" -days 2 \
            -subj "/CN=$3" -extensions ca_ext -set_serial "$(serial)"
    }
    make_leaf() {
        openssl req -new -config "$dir/pki.cnf" "${ec[@]}" -keyout "$dir/$2" -out "$dir/leaf.csr" -subj "/CN=$3" &&
            openssl x509 -req -in "$dir/leaf.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -set_serial "$(serial)" \
                -days 2 -extfile "$dir/pki.cnf" -extensions "$4" -out "$dir/$1"
    }
    {
        make_ca ca.pem ca.key "qvtest CA" &&
            make_leaf server.pem server.key localhost server_ext &&
            make_leaf other.pem other.key other.example other_ext &&
            make_leaf cnonly.pem cnonly.key localhost cnonly_ext &&
            make_leaf client.crt client.key "qvtest client" client_ext &&
            openssl pkey -in "$dir/client.key" -aes256 -passout pass:clientpw -out "$dir/client.key.enc" &&
            cat "$dir/client.crt" "$dir/client.key.enc" >"$dir/client.pem" &&
            make_ca otherca.pem otherca.key "qvtest other CA"
    } >/dev/null 2>&1 || { say "the test certificates could not be made"; return 1; }
    rm -f "$dir/leaf.csr" "$dir/client.crt" "$dir/client.key" "$dir/client.key.enc"
}

# ---- inside the namespace of one architecture --------------------------------
inside() {
    local arch=$1 sim=$2
    work=$(mktemp -d "/tmp/qv2-wine-$arch-XXXXXX")
    prefix=$work/prefix
    mkdir "$prefix"
    winearch=win32
    [ "$arch" = x86_64 ] && winearch=win64
    export WINEPREFIX=$prefix WINEARCH=$winearch WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko dialogs
    sim_pid=""
    cleanup() {
        if [ -n "$sim_pid" ]; then
            kill "$sim_pid" 2>/dev/null || true
            for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$sim_pid" 2>/dev/null || true
        fi
        wineserver -k 2>/dev/null || true
        rm -rf "$work"
    }
    trap cleanup EXIT

    ip link set lo up

    # The server's socket lives in /tmp/.wine-UID/server-DEV-INODE of the
    # prefix: a new prefix, and a server left from a former prefix of the
    # same inode is ended before ours starts.
    local serverdir
    serverdir=/tmp/.wine-$(id -u)/$(printf 'server-%x-%x' "0x$(stat -c %D "$prefix")" "$(stat -c %i "$prefix")")
    if [ -S "$serverdir/socket" ]; then
        say "$arch: a wineserver of a former prefix answers at $serverdir: ending it"
        wineserver -k 2>/dev/null || true
    fi
    wineserver -p # ours, persistent until wineserver -k
    local t0=$SECONDS
    wineboot -i >/dev/null 2>&1
    say "$arch: wine prefix ready in $((SECONDS - t0)) s"

    # Certificates: a CA, the simulator's certificate for localhost, and an
    # unrelated CA.
    local pki=$work/pki
    mkdir "$pki"
    (
        cd "$pki"
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=qv2-test-ca \
            -keyout ca.key -out ca.pem 2>/dev/null
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=qv2-other-ca \
            -keyout otherca.key -out otherca.pem 2>/dev/null
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
            -keyout server.key -out server.csr 2>/dev/null
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile server.ext -out server.pem 2>/dev/null
    )

    # The scripted peer's certificates (tests/support/peer.h, TestPki): made
    # here with the same commands and extensions as on Linux, where the
    # tests make them themselves; the programs copy them from QV2_TEST_CERTS.
    local certs=$work/certs
    mkdir "$certs"
    make_test_certs "$certs"
    export QV2_TEST_CERTS=$(winpath "$certs")

    # The example's accounts and jobs, and a job without files for the
    # transfers (the example names its files relative to its directory).
    sed "s#= \./#= $ROOT/tools/sim/#" "$ROOT/tools/sim/example.conf" >"$work/sim.conf"
    printf '\n[job J-E2E]\nnumber = 4242\nname = Transfer test\nowner = demo\nworkflow = Offset CMYK\nhotfolder = HF-Offset\nstatus = 0\n' \
        >>"$work/sim.conf"
    "$sim" --config "$work/sim.conf" --bind 127.0.0.1 --port 0 --tls-port 0 --cert "$pki/server.pem" \
        --key "$pki/server.key" --upload-port 18083 --staging "$work/staging" --output "$work/output" \
        >"$work/sim.out" 2>"$work/sim.err" </dev/null &
    sim_pid=$!
    local port="" tls_port="" i
    for i in $(seq 200); do
        port=$(sed -n 's/^qv2-sim listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")
        tls_port=$(sed -n 's/^qv2-sim tls listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")
        [ -n "$port" ] && [ -n "$tls_port" ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$port" ] || [ -z "$tls_port" ]; then
        say "$arch: qv2-sim did not start:"
        cat "$work/sim.out" "$work/sim.err" >&2
        return 1
    fi
    export QV2_SIM_ADDRESS=127.0.0.1:$port QV2_SIM_TLS_PORT=$tls_port
    export QV2_SIM_CA=$(winpath "$pki/ca.pem") QV2_SIM_OTHER_CA=$(winpath "$pki/otherca.pem")
    export QV2_SIM_STAGING=$(winpath "$work/staging")
    QV2_SIM_PASSWORD=$(head -n1 "$ROOT/tools/sim/demo-password.txt" | tr -d '\r\n')
    export QV2_SIM_PASSWORD

    # The programs, side by side, each within its bound.
    local programs=() p
    while IFS= read -r p; do programs+=("$p"); done < <(find "$BUILD_ROOT/$arch/tests" -name '*_test.exe' -o -name '*_selftest.exe' | sort)
    if [ ${#programs[@]} -eq 0 ]; then
        say "$arch: no test program under $BUILD_ROOT/$arch/tests"
        return 1
    fi
    local logs=$work/logs
    mkdir "$logs"
    run_one() {
        local exe=$1 log=$logs/$(basename "$1" .exe).log rc=0
        (cd "$(dirname "$exe")" && timeout -k 10 "$TEST_BOUND" wine "$exe" --gtest_color=no ${QV2_WINDOWS_TEST_ARGS:-}) >"$log" 2>&1 || rc=$?
        echo "$rc" >"$log.rc"
    }
    # (waits name the programs' pids: the simulator is a child too)
    local pids=() j
    for p in "${programs[@]}"; do
        while [ "$(jobs -rp | grep -cvx "$sim_pid")" -ge "$JOBS" ]; do sleep 0.2; done
        run_one "$p" &
        pids+=($!)
    done
    for j in "${pids[@]}"; do wait "$j" || true; done

    # What each program ran, from gtest's own lines.
    local failed=0 total_ran=0 total_passed=0
    for p in "${programs[@]}"; do
        local name log rc ran passed skipped
        name=$(basename "$p" .exe)
        log=$logs/$name.log
        rc=$(cat "$log.rc")
        ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log" | tail -n1)
        passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n1)
        skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\},.*/\1/p' "$log" | tail -n1)
        ran=${ran:-0} passed=${passed:-0} skipped=${skipped:-0}
        total_ran=$((total_ran + ran))
        total_passed=$((total_passed + passed - skipped))
        local verdict=ok
        if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
            verdict="did not end within ${TEST_BOUND} s"
        elif [ "$rc" != 0 ]; then
            verdict="exit code $rc"
        elif [ "$ran" -eq 0 ]; then
            verdict="ran no test"
        elif [ "$skipped" -ne 0 ]; then
            verdict="$skipped skipped"
        elif [ "$passed" -ne "$ran" ]; then
            verdict="$((ran - passed)) failed"
        fi
        say "$arch: $name: $ran ran, $((passed - skipped)) passed: $verdict"
        if [ "$verdict" != ok ]; then
            failed=1
            sed 's/^/    /' "$log" >&2
        fi
    done
    [ "$total_ran" -gt 0 ] || { say "$arch: no test ran"; failed=1; }
    say "$arch: $total_ran tests ran, $total_passed passed"
    return "$failed"
}

if [ "${1:-}" = --inside ]; then
    inside "$2" "$3"
    exit
fi

# ---- the stage ------------------------------------------------------------------
if [ "$(id -u)" != 0 ]; then
    say "needs root for a network namespace per architecture (unshare -n)"
    exit 1
fi
for tool in wine wineserver wineboot unshare openssl; do
    command -v "$tool" >/dev/null || { say "$tool is not installed"; exit 1; }
done
SIM=${QV2_SIM:-$ROOT/build/tools/sim/qv2-sim}
if [ ! -x "$SIM" ]; then
    say "building the native qv2-sim in $ROOT/build"
    cmake -S "$ROOT" -B "$ROOT/build" >/dev/null
    cmake --build "$ROOT/build" --target qv2-sim -j"$(nproc)" >/dev/null
fi

status=0
for arch in $ARCHES; do
    # build.sh's build, with the test programs (QV2_WINDOWS_NO_BUILD=1: use
    # what is there).
    if [ -z "${QV2_WINDOWS_NO_BUILD:-}" ]; then
        start=$SECONDS
        log=$(mktemp)
        if ! { cmake -S "$ROOT" -B "$BUILD_ROOT/$arch" --toolchain "$ROOT/cmake/toolchains/mingw-$arch.cmake" \
                   -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON &&
               cmake --build "$BUILD_ROOT/$arch" -j"$(nproc)" --target qv2_windows_tests; } >"$log" 2>&1; then
            tail -n 40 "$log" >&2
            rm -f "$log"
            say "$arch: the test programs did not build"
            status=1
            continue
        fi
        rm -f "$log"
        say "$arch: test programs built in $((SECONDS - start)) s"
    fi
    if [ ! -d "$BUILD_ROOT/$arch/tests" ]; then
        say "$arch: no build in $BUILD_ROOT/$arch (run tools/windows/build.sh first)"
        status=1
        continue
    fi
    start=$SECONDS
    rc=0
    timeout -k 10 "$STAGE_BOUND" unshare -n bash "$SELF" --inside "$arch" "$SIM" || rc=$?
    [ "$rc" = 124 ] && say "$arch: the stage did not end within $STAGE_BOUND s"
    say "$arch: $((SECONDS - start)) s, $([ "$rc" = 0 ] && echo passed || echo FAILED)"
    [ "$rc" = 0 ] || status=1
done
exit "$status"
