# qv2_client.dll (included from the top-level CMakeLists.txt when WIN32).
# - exports: qv2_client.def, generated from core/export_list.h at build time,
#   names the functions; the exported classes of the header (C++ callers built
#   with MinGW) add their members; nothing else leaves the DLL;
# - libgcc, libstdc++ and winpthread linked in: only Windows' own DLLs are imported;
# - import libraries: libqv2_client.dll.a (MinGW) and qv2_client.lib (MSVC);
# - a version resource from the project version.
enable_language(RC)
find_program(QV2_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${QV2_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
find_program(QV2_CXXFILT NAMES c++filt ${QV2_MINGW_TRIPLE}-c++filt REQUIRED)

set(QV2_DEF ${PROJECT_BINARY_DIR}/qv2_client.def)
add_custom_command(
  OUTPUT ${QV2_DEF}
  COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_C_COMPILER} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${QV2_DEF} -P ${PROJECT_SOURCE_DIR}/cmake/windows/make_def.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/core/export_list.h ${PROJECT_SOURCE_DIR}/cmake/windows/export_names.c
          ${PROJECT_SOURCE_DIR}/cmake/windows/make_def.cmake
  COMMENT "qv2_client.def from the export list"
  VERBATIM)

configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${PROJECT_BINARY_DIR}/qv2_client_version.rc @ONLY)
target_sources(qv2_client PRIVATE ${QV2_DEF} ${PROJECT_BINARY_DIR}/qv2_client_version.rc)

target_link_options(qv2_client PRIVATE -static -static-libgcc -static-libstdc++
  -Wl,--exclude-libs,ALL -Wl,--no-undefined -Wl,--dynamicbase -Wl,--nxcompat)
set_target_properties(qv2_client PROPERTIES
  PREFIX "" OUTPUT_NAME qv2_client VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
  IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a"
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# The MSVC import library, from the same .def.
set(QV2_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/qv2_client.lib)
add_custom_command(
  OUTPUT ${QV2_MSVC_IMPLIB}
  COMMAND ${QV2_DLLTOOL} --input-def ${QV2_DEF} --dllname qv2_client.dll --output-lib ${QV2_MSVC_IMPLIB}
  DEPENDS ${QV2_DEF}
  COMMENT "qv2_client.lib: import library for MSVC"
  VERBATIM)
add_custom_target(qv2_client_msvc_implib ALL DEPENDS ${QV2_MSVC_IMPLIB})
# One target owns the .def, so that parallel builds write it once.
add_custom_target(qv2_client_def DEPENDS ${QV2_DEF})
add_dependencies(qv2_client qv2_client_def)
add_dependencies(qv2_client_msvc_implib qv2_client_def qv2_client)

# cmake --build <dir> --target check-dll: imports and exports as they must be.
add_custom_target(check-dll
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DCXXFILT=${QV2_CXXFILT} -DDLL=$<TARGET_FILE:qv2_client>
          -DDEF=${QV2_DEF} -DEXPORTS_MAP=${PROJECT_SOURCE_DIR}/core/exports.map -P ${PROJECT_SOURCE_DIR}/cmake/windows/check_dll.cmake
  DEPENDS qv2_client
  VERBATIM)
