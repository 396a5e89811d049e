# What `cmake --install` puts under the prefix: the shared library with its
# soname links, the header, qv2 and qv2-sim with the simulator's example
# configuration, the Python module, a pkg-config file and a CMake package.
# The static archive is not installed: its symbols are hidden, so nothing
# outside this build could link with it.
option(QV2_INSTALL "Install qv2_client (also when added to another project)" ON)
if(NOT QV2_INSTALL)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV2_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qv2_client)
set(QV2_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qv2_client)

install(TARGETS qv2_client EXPORT qv2_clientTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qv2_client.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

# The tools find the library beside the prefix they are installed in.
foreach(tool qv2 qv2-sim)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
if(TARGET qv2-sim)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/sim/example.conf ${PROJECT_SOURCE_DIR}/tools/sim/demo-password.txt
    DESTINATION ${QV2_DATA_DIR} COMPONENT tools)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/sim/sample DESTINATION ${QV2_DATA_DIR} COMPONENT tools)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/python/qv2_client.py ${PROJECT_SOURCE_DIR}/python/example.py
  DESTINATION ${QV2_DATA_DIR}/python COMPONENT development)

# pkg-config: qv2_client.pc, which finds the prefix from where it lies, so that
# `cmake --install --prefix DIR` gives a working file anywhere.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QV2_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _qv2_up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(QV2_PC_PREFIX "\${pcfiledir}/${_qv2_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QV2_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QV2_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qv2_client.pc.in ${PROJECT_BINARY_DIR}/qv2_client.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qv2_client.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# find_package(qv2_client): the imported target qv2_client::qv2_client.
install(EXPORT qv2_clientTargets NAMESPACE qv2_client:: DESTINATION ${QV2_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qv2_clientConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qv2_clientConfig.cmake INSTALL_DESTINATION ${QV2_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qv2_clientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qv2_clientConfig.cmake ${PROJECT_BINARY_DIR}/qv2_clientConfigVersion.cmake
  DESTINATION ${QV2_CMAKE_DIR} COMPONENT development)
