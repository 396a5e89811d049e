#!/usr/bin/env bash
# The Windows build: dependency cache, qv2_client.dll for i686 and x86_64 in
# build-windows/<arch>, the DLL checks, and the zips for callers in dist/:
#   dist/qv2_client-VERSION-win32.zip (i686), dist/qv2_client-VERSION-win64.zip (x86_64)
#   build.sh [i686|x86_64 ...]     default: both
# QV2_WINDOWS_JOBS: parallel jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${QV2_WINDOWS_JOBS:-$(nproc)}
archs=("$@")
((${#archs[@]})) || archs=(i686 x86_64)

bash "$root/tools/windows/deps.sh" "${archs[@]}"

mkdir -p "$root/dist"
for arch in "${archs[@]}"; do
  case $arch in i686) suffix=win32 ;; x86_64) suffix=win64 ;; *) echo "unknown architecture: $arch" >&2; exit 2 ;; esac
  build=$root/build-windows/$arch
  start=$SECONDS
  cmake -S "$root" -B "$build" --toolchain "$root/cmake/toolchains/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  # The DLL and its import libraries only: the static archive is for the tests.
  cmake --build "$build" -j"$jobs" --target qv2_client qv2_client_msvc_implib
  bash "$root/tools/windows/check-dll.sh" "$build"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  name=qv2_client-$version-$suffix
  stage=$build/package/$name
  rm -rf "$build/package"
  cmake --install "$build" --prefix "$stage" --strip >/dev/null
  rm -f "$root/dist/$name.zip"
  (cd "$build/package" && zip -qr -X "$root/dist/$name.zip" "$name")
  echo "windows $arch: dist/$name.zip in $((SECONDS - start)) s"
done
