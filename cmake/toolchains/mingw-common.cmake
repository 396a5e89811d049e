# Cross-building for Windows with Debian's mingw-w64 (-posix threads model).
# Included by mingw-<arch>.cmake, which sets QV2_MINGW_ARCH first.
# Libraries come from the dependency cache (tools/windows/deps.sh) and from
# /usr/<triple>; programs (soapcpp2, pkg-config) from the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QV2_MINGW_ARCH})
set(QV2_MINGW_TRIPLE ${QV2_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${QV2_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV2_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV2_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QV2_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV2_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${QV2_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${QV2_MINGW_TRIPLE}-dlltool CACHE FILEPATH "")
set(CMAKE_STRIP ${QV2_MINGW_TRIPLE}-strip CACHE FILEPATH "")

# The dependency cache: the same default as tools/windows/deps.sh.
if(DEFINED ENV{QV2_WINDOWS_CACHE})
  set(_qv2_cache "$ENV{QV2_WINDOWS_CACHE}")
else()
  set(_qv2_cache "$ENV{HOME}/.cache/qv2_client/windows")
endif()
set(QV2_WINDOWS_PREFIX "${_qv2_cache}/${QV2_MINGW_ARCH}" CACHE PATH "Dependency prefix of the Windows build")

set(CMAKE_FIND_ROOT_PATH ${QV2_WINDOWS_PREFIX} /usr/${QV2_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cache's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${QV2_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# OpenSSL and zlib: static, from the prefix and from /usr/<triple>.
set(OPENSSL_ROOT_DIR ${QV2_WINDOWS_PREFIX} CACHE PATH "")
set(OPENSSL_USE_STATIC_LIBS ON CACHE BOOL "")
set(ZLIB_USE_STATIC_LIBS ON CACHE BOOL "")
set(ZLIB_LIBRARY /usr/${QV2_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/${QV2_MINGW_TRIPLE}/include CACHE PATH "")

# Wine runs what the tests build, when a build wants to run them.
find_program(QV2_WINE wine)
if(QV2_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV2_WINE})
endif()
