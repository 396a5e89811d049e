#!/usr/bin/env bash
# Formats the C and C++ sources with .clang-format (clang-format 14, Debian
# 12's), or with --check lists the files that differ from it and fails.
# The gSOAP service definitions are soapcpp2 input, not C++, and stay as
# written: protocol/qv2.h and the benchmarks' raw definitions.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
mapfile -t files < <(find . \( -name '.git' -o -name 'build*' -o -name dist \) -prune -o \
                          -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print |
                     sed 's|^\./||' | grep -v -x -e protocol/qv2.h -e 'bench/raw/raw[^/]*\.h' \
                       -e bench/raw/callback_service.h | sort)
if [ "${1:-}" = --check ]; then
  bad=()
  for f in "${files[@]}"; do
    "$format" --style=file "$f" | cmp -s - "$f" || bad+=("$f")
  done
  if ((${#bad[@]})); then
    echo "format.sh: these files differ from .clang-format (bash tools/format.sh fixes them):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "format.sh: ${#files[@]} files as .clang-format has them"
else
  "$format" --style=file -i "${files[@]}"
fi
