# What `cmake --install` puts in the prefix, and the package find_package(velkaro)
# reads there: velkaro::velkaro (the library and its header), velkaro::cli (the
# command-line host, when built) and velkaro::simdevice (the simulated device
# library, for hosts' own tests).
include(CMakePackageConfigHelpers)

install(TARGETS velkaro EXPORT velkaroTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/velkaro DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The simulated device is loaded by path (LoadLibraries), not linked. It goes
# beside the command-line host on every platform, as in the build tree, since
# `velkaro --simulate` loads it from its own folder.
set_target_properties(velkaro-simdevice PROPERTIES EXPORT_NAME simdevice)
install(TARGETS velkaro-simdevice EXPORT velkaroTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET velkaro-cli)
  set_target_properties(velkaro-cli PROPERTIES EXPORT_NAME cli)
  install(TARGETS velkaro-cli EXPORT velkaroTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT velkaroTargets NAMESPACE velkaro:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkaro)

configure_package_config_file(cmake/velkaroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velkaroConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkaro)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velkaroConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velkaroConfig.cmake ${PROJECT_BINARY_DIR}/velkaroConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkaro)
