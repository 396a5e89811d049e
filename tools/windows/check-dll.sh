#!/usr/bin/env bash
# Checks a built qv2_client.dll: only Windows' own DLLs imported, the export
# table as the export list says (cmake/windows/check_dll.cmake).
#   check-dll.sh [build-dir ...]     default: build-windows/i686 build-windows/x86_64
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dirs=("$@")
((${#dirs[@]})) || dirs=("$root/build-windows/i686" "$root/build-windows/x86_64")
for dir in "${dirs[@]}"; do
  objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$dir/CMakeCache.txt")
  cmake -DOBJDUMP="$objdump" -DCXXFILT=c++filt -DDLL="$dir/qv2_client.dll" -DDEF="$dir/qv2_client.def" \
        -DEXPORTS_MAP="$root/core/exports.map" -P "$root/cmake/windows/check_dll.cmake"
done
