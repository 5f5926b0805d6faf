include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS velkaro EXPORT velkaroTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/velkaro DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS velkaro-simdevice
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT velkaroTargets NAMESPACE velkaro:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkaro)

configure_package_config_file(cmake/velkaroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velkaroConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkaro)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velkaroConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velkaroConfig.cmake ${PROJECT_BINARY_DIR}/velkaroConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkaro)
