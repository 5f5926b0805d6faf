# The installed package works on its own: install the build into a scratch
# prefix, then configure, build and run tests/consumer against it, with this
# build's compiler, flags and toolchain.
add_test(NAME velkaro_consumer COMMAND ${CMAKE_COMMAND}
  "-DBUILD_DIR=${CMAKE_BINARY_DIR}"
  "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer"
  "-DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}"
  "-DGENERATOR=${CMAKE_GENERATOR}"
  "-DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
  "-DCONFIG=$<CONFIG>"
  "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
  "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
  "-DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
  "-DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
  "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
  -P ${CMAKE_CURRENT_LIST_DIR}/RunConsumer.cmake)
set_tests_properties(velkaro_consumer PROPERTIES LABELS consumer TIMEOUT 600)
velkaro_windows_tests(velkaro_consumer)
