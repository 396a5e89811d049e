#!/usr/bin/env bash
# Builds what the Windows build links into the dependency cache, per architecture:
#   ${QV2_WINDOWS_CACHE:-$HOME/.cache/qv2_client/windows}/<arch>   (arch: i686, x86_64)
# each an install prefix with OpenSSL 3.0 (static), gSOAP's runtime (static
# libgsoapssl++.a + gsoapssl++.pc) and GoogleTest/GoogleMock (static).
# Sources are Debian's (apt-get source) and stay in the cache's src/.
# Re-run safe: a finished part leaves a stamp, a finished prefix .complete.
#   deps.sh [i686|x86_64 ...]   build these (default: both, side by side)
#   deps.sh --packages          print the Debian packages the Windows stages need
#   deps.sh --install           install those that are missing (adds i386 for wine32)
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${QV2_WINDOWS_CACHE:-$HOME/.cache/qv2_client/windows}
jobs=${QV2_WINDOWS_JOBS:-$(nproc)}

packages() { grep -v -e '^#' -e '^$' "$here/packages.txt"; }

install_packages() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
  fi
  local missing=()
  for p in $(packages); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

case "${1:-}" in
  --packages) packages; exit 0 ;;
  --install) install_packages; exit 0 ;;
esac

archs=("$@")
((${#archs[@]})) || archs=(i686 x86_64)
src=$cache/src
mkdir -p "$src"

# Debian's source packages, fetched once with a deb-src list of our own that
# lives in the cache: the machine's apt configuration is left as it is.
fetch_source() {  # package -> prints the unpacked source directory
  local pkg=$1 dir
  dir=$(find "$src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n1)
  if [ -z "$dir" ] || [ ! -e "$src/.$pkg.unpacked" ]; then
    local apt=$src/apt
    mkdir -p "$apt/lists/partial"
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt/deb-src.sources"
    local opts=(-o Dir::Etc::SourceList="$apt/deb-src.sources" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$apt/lists" -o APT::Sandbox::User=root)
    [ -e "$apt/lists/.updated" ] || { apt-get "${opts[@]}" update -qq >&2 && touch "$apt/lists/.updated"; }
    # The full source package when the archive has it, else its upstream
    # tarball (a security update's .dsc may be gone while the tarball stays).
    (cd "$src" && apt-get "${opts[@]}" source -qq "$pkg" >&2) ||
      (cd "$src" && apt-get "${opts[@]}" source -qq --download-only "$pkg" >&2) || true
    dir=$(find "$src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n1)
    if [ -z "$dir" ]; then
      local orig
      orig=$(find "$src" -maxdepth 1 -name "${pkg}_*.orig.tar.*" ! -name '*.asc' | sort | tail -n1)
      [ -n "$orig" ] || { echo "no source of $pkg" >&2; return 1; }
      tar -C "$src" -xf "$orig"
      dir=$(find "$src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n1)
    fi
    touch "$src/.$pkg.unpacked"
  fi
  echo "$dir"
}

# OpenSSL with what a TLS client and server with X.509 need, and no more.
openssl_options=(no-shared no-tests no-pinshared no-legacy no-engine no-dso
  no-module no-comp no-async no-ui-console no-autoload-config no-capieng
  no-idea no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-whirlpool no-mdc2 no-md4
  no-rc2 no-rc4 no-rc5 no-md2 no-bf no-cast no-des no-scrypt no-siphash no-blake2
  no-cms no-ts no-ocsp no-srp no-ct no-cmp no-psk no-gost no-rmd160
  no-srtp no-dtls no-sctp no-ssl3 no-nextprotoneg no-quic)

build_openssl() {  # arch prefix
  local arch=$1 prefix=$2 triple=$1-w64-mingw32 target
  [ -e "$prefix/.openssl" ] && return
  case $arch in i686) target=mingw ;; x86_64) target=mingw64 ;; esac
  local tree=$cache/build/openssl-$arch
  rm -rf "$tree"; mkdir -p "$tree"
  cp -a "$openssl_src/." "$tree/"
  local opts=()
  for o in "${openssl_options[@]}"; do
    # Later versions know more (QUIC); skip what this one does not.
    grep -q "\"${o#no-}\"" "$tree/Configure" && opts+=("$o")
  done
  (cd "$tree" &&
   ./Configure "$target" "${opts[@]}" --prefix="$prefix" --libdir=lib \
     --cross-compile-prefix="$triple-" -O2 >/dev/null &&
   make -s -j"$jobs" build_libs >/dev/null &&
   make -s install_dev >/dev/null)
  rm -rf "$tree"
  touch "$prefix/.openssl"
}

# gSOAP's runtime with the defines of Debian's libgsoapssl++ (IPv6, OpenSSL,
# gzip, DOM): stdsoap2.cpp and dom.cpp in one static archive.
gsoap_defines=(-DWITH_IPV6 -DWITH_OPENSSL -DWITH_GZIP -DWITH_DOM)
build_gsoap() {
  local arch=$1 prefix=$2 triple=$1-w64-mingw32
  [ -e "$prefix/.gsoap" ] && return
  local tree=$cache/build/gsoap-$arch g=$gsoap_src/gsoap
  rm -rf "$tree"; mkdir -p "$tree" "$prefix/include" "$prefix/lib/pkgconfig"
  local cxx=("$triple-g++-posix" -O2 -w "${gsoap_defines[@]}" -I"$prefix/include" -I"$g")
  "${cxx[@]}" -c "$g/stdsoap2.cpp" -o "$tree/stdsoap2.o" &
  "${cxx[@]}" -c "$g/dom.cpp" -o "$tree/dom.o" &
  wait %1 && wait %2
  rm -f "$prefix/lib/libgsoapssl++.a"
  "$triple-ar" rcs "$prefix/lib/libgsoapssl++.a" "$tree/stdsoap2.o" "$tree/dom.o"
  cp "$g/stdsoap2.h" "$prefix/include/"
  local version
  version=$(sed -n 's/^#define GSOAP_VERSION \([0-9]*\).*/\1/p' "$g/stdsoap2.h")
  cat > "$prefix/lib/pkgconfig/gsoapssl++.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: GSoap
Description: SOAP C++ Web Services with SSL, ZLIB, DOM (static, for $triple)
Version: $((version / 100000)).$((version / 1000 % 100)).$((version % 1000))
Libs: -L\${libdir} -lgsoapssl++
Libs.private: -lssl -lcrypto -lz -lws2_32 -lcrypt32
Cflags: ${gsoap_defines[*]} -I\${includedir}
PC
  rm -rf "$tree"
  touch "$prefix/.gsoap"
}

build_gtest() {
  local arch=$1 prefix=$2
  [ -e "$prefix/.gtest" ] && return
  local tree=$cache/build/gtest-$arch
  rm -rf "$tree"
  cmake -S /usr/src/googletest -B "$tree" --toolchain "$root/cmake/toolchains/mingw-$arch.cmake" \
    -DQV2_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$tree" -j"$jobs" >/dev/null
  cmake --install "$tree" >/dev/null
  rm -rf "$tree"
  touch "$prefix/.gtest"
}

build_arch() {
  local arch=$1 prefix=$cache/$1 start=$SECONDS
  [ -e "$prefix/.complete" ] && { echo "deps $arch: complete ($prefix)"; return; }
  mkdir -p "$prefix"
  build_openssl "$arch" "$prefix"
  build_gsoap "$arch" "$prefix"
  build_gtest "$arch" "$prefix"
  touch "$prefix/.complete"
  echo "deps $arch: built in $((SECONDS - start)) s ($prefix)"
}

need=0
for a in "${archs[@]}"; do
  case $a in i686|x86_64) ;; *) echo "unknown architecture: $a" >&2; exit 2 ;; esac
  [ -e "$cache/$a/.complete" ] || need=1
done
if ((need)); then
  openssl_src=$(fetch_source openssl)
  gsoap_src=$(fetch_source gsoap)
fi
pids=()
for a in "${archs[@]}"; do
  build_arch "$a" > >(sed "s/^/[$a] /") 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
