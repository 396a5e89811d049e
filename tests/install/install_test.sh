#!/usr/bin/env bash
# Uses qv2_client as another project would, and runs what it built against
# qv2-sim on an ephemeral loopback port.
#
#   install_test.sh install      BUILD_DIR SOURCE_DIR CC
#       installs the build into a temporary prefix, checks what is there (the
#       library with its soname links, the header, the tools, the simulator's
#       example configuration, the pkg-config file and the CMake package, no
#       static archive), builds tests/install/consumer.c once with pkg-config
#       and once with find_package, runs both and the installed qv2.
#   install_test.sh subdirectory BUILD_DIR SOURCE_DIR CC
#       builds a project that adds the source tree with add_subdirectory
#       (which then builds no tests and needs no GoogleTest) and runs its
#       program the same way against the qv2-sim it built.
#
# QV2_TEST_CFLAGS: compiler flags the programs need to load the library of
# BUILD_DIR (the sanitizer of a sanitizer build); install mode only.
set -euo pipefail

mode=$1 build=$2 source=$3 cc=$4
cflags=${QV2_TEST_CFLAGS:-}
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo; echo "== $*"; }

# start_sim SIM CONFIG: starts it on an ephemeral loopback port without the
# upload service and sets $server.
start_sim() {
  mkdir -p "$work/staging" "$work/output"
  "$1" --config "$2" --port 0 --upload-port 0 --staging "$work/staging" --output "$work/output" \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  local line=
  for _ in $(seq 200); do
    if IFS= read -r line <"$work/sim.out" && [[ $line =~ ^qv2-sim\ listening\ on\ (127\.0\.0\.1:[0-9]+) ]]; then
      server=${BASH_REMATCH[1]}
      echo "$line"
      return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/sim.out" "$work/sim.err" >&2 || true
  fail "qv2-sim did not report its port"
}

# run_consumer PROGRAM PASSWORD-FILE [env...]: the consumer against the simulator.
run_consumer() {
  local program=$1 password_file=$2
  shift 2
  env "$@" "$program" "$server" demo "$password_file" || fail "$program against qv2-sim"
}

# loads_installed PROGRAM [env...]: PROGRAM loads libqv2_client.so.2 from $libdir.
loads_installed() {
  local program=$1 found
  shift
  found=$(env "$@" ldd "$program" | awk '$1 == "libqv2_client.so.2" { print $3 }')
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$libdir/libqv2_client.so.2")" ]
}

case $mode in
install)
  prefix=$work/prefix
  step "cmake --install into a temporary prefix"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
  libdir=$(dirname "$(find "$prefix" -name 'libqv2_client.so' | head -n 1)")
  [ -d "$libdir" ] || fail "no libqv2_client.so under the prefix"
  (cd "$prefix" && find . \( -type f -o -type l \) | sort)

  step "what the prefix holds"
  [ -L "$libdir/libqv2_client.so" ] && [ "$(readlink "$libdir/libqv2_client.so")" = libqv2_client.so.2 ] ||
    fail "libqv2_client.so is not a link to libqv2_client.so.2"
  [ -L "$libdir/libqv2_client.so.2" ] && [ "$(readlink "$libdir/libqv2_client.so.2")" = libqv2_client.so.2.1.0 ] ||
    fail "libqv2_client.so.2 is not a link to libqv2_client.so.2.1.0"
  [ -f "$libdir/libqv2_client.so.2.1.0" ] || fail "no libqv2_client.so.2.1.0"
  soname=$(objdump -p "$libdir/libqv2_client.so.2.1.0" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = libqv2_client.so.2 ] || fail "soname is '$soname'"
  for f in include/qv2_client.h bin/qv2 bin/qv2-sim share/qv2_client/example.conf \
           share/qv2_client/demo-password.txt share/qv2_client/sample/poster-a1.txt \
           share/qv2_client/python/qv2_client.py share/qv2_client/python/example.py; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
  done
  [ -f "$libdir/pkgconfig/qv2_client.pc" ] || fail "no qv2_client.pc"
  [ -f "$libdir/cmake/qv2_client/qv2_clientConfig.cmake" ] || fail "no CMake package"
  archives=$(find "$prefix" -name '*.a')
  [ -z "$archives" ] || fail "static archives installed: $archives"
  cmp "$prefix/include/qv2_client.h" "$source/include/qv2_client.h" || fail "the installed header differs"
  echo "ok"

  step "qv2-sim and qv2 from the prefix (no library path set)"
  start_sim "$prefix/bin/qv2-sim" "$prefix/share/qv2_client/example.conf"
  password_file=$prefix/share/qv2_client/demo-password.txt
  env -u LD_LIBRARY_PATH "$prefix/bin/qv2" --server "$server" --user demo --password-file "$password_file" login ||
    fail "the installed qv2 does not log in"
  loads_installed "$prefix/bin/qv2" -u LD_LIBRARY_PATH || fail "the installed qv2 does not load the installed library"

  step "a C program built with pkg-config"
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [ "$(pkg-config --modversion qv2_client)" = 2.1.0 ] || fail "pkg-config --modversion"
  # Strict C99: the header asks for no feature macro.
  # shellcheck disable=SC2046,SC2086
  "$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror $cflags "$source/tests/install/consumer.c" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs qv2_client) || fail "building with pkg-config"
  loads_installed "$work/consumer-pc" LD_LIBRARY_PATH="$libdir" || fail "the program does not load the installed library"
  run_consumer "$work/consumer-pc" "$password_file" LD_LIBRARY_PATH="$libdir"

  step "a C program built with find_package(qv2_client)"
  cmake -S "$source/tests/install/find_package" -B "$work/fp" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" >"$work/fp.log" ||
    { cat "$work/fp.log"; fail "configuring with find_package"; }
  cmake --build "$work/fp" >>"$work/fp.log" || { cat "$work/fp.log"; fail "building with find_package"; }
  # The imported target carries the library's place: no library path needed.
  loads_installed "$work/fp/consumer" -u LD_LIBRARY_PATH || fail "the program does not load the installed library"
  run_consumer "$work/fp/consumer" "$password_file"
  ;;
subdirectory)
  step "a project that adds the source tree with add_subdirectory"
  cmake -S "$source/tests/install/add_subdirectory" -B "$work/sub" -DQV2_CLIENT_SOURCE_DIR="$source" \
    -DCMAKE_C_COMPILER="$cc" >"$work/sub.log" || { cat "$work/sub.log"; fail "configuring"; }
  grep -i 'gtest' "$work/sub/CMakeCache.txt" >/dev/null && fail "the project looked for GoogleTest"
  cmake --build "$work/sub" -j"$(nproc)" >>"$work/sub.log" 2>&1 || { tail -n 40 "$work/sub.log"; fail "building"; }
  [ -f "$work/sub/qv2_client/generated/soapStub.h" ] || fail "generated sources are not in the subproject's build"
  for t in "$work"/sub/qv2_client/tests "$work"/sub/qv2_client/bench; do
    [ ! -e "$t" ] || fail "$t was made: the subproject built its tests or benchmarks"
  done
  start_sim "$work/sub/qv2_client/tools/sim/qv2-sim" "$source/tools/sim/example.conf"
  run_consumer "$work/sub/consumer" "$source/tools/sim/demo-password.txt"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo
echo "install_test $mode: ok"
