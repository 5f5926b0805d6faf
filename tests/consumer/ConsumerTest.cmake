# A host's first hour, as tests: Velkaro used from outside its tree, through
# the installed package (velkaro_consumer.package) and with add_subdirectory
# (velkaro_consumer.subdirectory), each on the simulated device, with this
# build's compiler, flags and toolchain; and the README's host example
# (ExampleTest.cmake).
set(consumer_modes subdirectory)
if(VELKARO_INSTALL)
  list(PREPEND consumer_modes package)
endif()
foreach(mode IN LISTS consumer_modes)
  add_test(NAME velkaro_consumer.${mode} COMMAND ${CMAKE_COMMAND}
    "-DMODE=${mode}"
    "-DBUILD_DIR=${CMAKE_BINARY_DIR}"
    "-DWITH_CLI=$<TARGET_EXISTS:velkaro-cli>"
    "-DPROJECT_DIR=${PROJECT_SOURCE_DIR}"
    "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-${mode}"
    "-DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}"
    "-DGENERATOR=${CMAKE_GENERATOR}"
    "-DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
    "-DCONFIG=$<CONFIG>"
    "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
    "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
    "-DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    "-DSHARED_LINKER_FLAGS=${CMAKE_SHARED_LINKER_FLAGS}"
    "-DMODULE_LINKER_FLAGS=${CMAKE_MODULE_LINKER_FLAGS}"
    "-DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -P ${CMAKE_CURRENT_LIST_DIR}/RunConsumer.cmake)
  set_tests_properties(velkaro_consumer.${mode} PROPERTIES LABELS consumer TIMEOUT 900)
  velkaro_windows_tests(velkaro_consumer.${mode})
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/ExampleTest.cmake)
