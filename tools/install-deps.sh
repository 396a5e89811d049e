#!/usr/bin/env bash
# Installs what building and testing qv2_client needs on Debian 12, only what is missing.
set -euo pipefail
packages=(cmake make g++ pkg-config gsoap libgsoap-dev libssl-dev openssl zlib1g-dev
          libgtest-dev ca-certificates python3)
# The fuzz targets (tools/fuzz.sh): clang with libFuzzer and the sanitizers' runtimes.
packages+=(clang libclang-rt-14-dev)
# The format check (tools/format.sh).
packages+=(clang-format-14)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The Windows stage (mingw-w64, wine, what the cross-built sources need), when
# it runs: by default under CI, or with QV2_WINDOWS=1.
windows=${QV2_WINDOWS:-${CI:+1}}
if [ "${windows:-0}" = 1 ]; then
  bash "$(dirname "$0")/windows/deps.sh" --install
fi
