# Driver of the velkaro_consumer test (cmake -P); see ConsumerTest.cmake.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "velkaro_consumer: ${what} failed (${result})")
  endif()
endfunction()

set(config)
if(CONFIG)
  set(config --config "${CONFIG}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
run("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix" ${config})

file(GLOB_RECURSE config_file "${WORK_DIR}/prefix/*/velkaroConfig.cmake")
if(NOT config_file)
  message(FATAL_ERROR "velkaro_consumer: no velkaroConfig.cmake was installed")
endif()
list(GET config_file 0 config_file)
get_filename_component(config_dir "${config_file}" DIRECTORY)

# velkaro_DIR as well, since a cross toolchain confines package searches to its root.
set(configure -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
  "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-Dvelkaro_DIR=${config_dir}"
  "-DCMAKE_BUILD_TYPE=${CONFIG}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
if(MAKE_PROGRAM)
  list(APPEND configure "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(TOOLCHAIN_FILE)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
run("configure" ${CMAKE_COMMAND} ${configure})
run("build" ${CMAKE_COMMAND} --build "${WORK_DIR}/build" ${config})

file(READ "${WORK_DIR}/build/consumer-${CONFIG}.path" executable)
run("the consumer" ${EMULATOR} "${executable}")
