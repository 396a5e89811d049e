# What a Windows caller gets (cmake --install, zipped by tools/windows/build.sh):
#   bin/qv2_client.dll
#   lib/libqv2_client.dll.a (MinGW), lib/qv2_client.lib (MSVC), lib/qv2_client.def
#   include/qv2_client.h, README-windows.txt
install(TARGETS qv2_client RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_BINARY_DIR}/qv2_client.lib ${PROJECT_BINARY_DIR}/qv2_client.def DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/qv2_client.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/tools/windows/README-windows.txt DESTINATION .)
