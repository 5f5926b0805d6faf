# Driver of the velkaro_consumer tests (cmake -P); see ConsumerTest.cmake.
#   MODE=package       install the build into a scratch prefix, build the
#                      consumer on find_package(velkaro), run it and (WITH_CLI)
#                      the installed command-line host on the simulated device
#   MODE=subdirectory  build the consumer with add_subdirectory(PROJECT_DIR),
#                      run it, and check that its install holds nothing of ours
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "velkaro_consumer: ${what} failed (${result})")
  endif()
endfunction()

# How the programs under test see a host path: wine's Z: drive is the host's root.
function(program_path out path)
  if(EMULATOR)
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(config)
if(CONFIG)
  set(config --config "${CONFIG}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(configure -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
  "-DCMAKE_BUILD_TYPE=${CONFIG}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}" "-DCMAKE_MODULE_LINKER_FLAGS=${MODULE_LINKER_FLAGS}")
if(MAKE_PROGRAM)
  list(APPEND configure "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(TOOLCHAIN_FILE)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()

if(MODE STREQUAL "package")
  run("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" ${config})
  file(GLOB_RECURSE config_file "${prefix}/*/velkaroConfig.cmake")
  if(NOT config_file)
    message(FATAL_ERROR "velkaro_consumer: no velkaroConfig.cmake was installed")
  endif()
  list(GET config_file 0 config_file)
  get_filename_component(config_dir "${config_file}" DIRECTORY)
  # velkaro_DIR as well, since a cross toolchain confines package searches to its root.
  list(APPEND configure "-DCMAKE_PREFIX_PATH=${prefix}" "-Dvelkaro_DIR=${config_dir}")
elseif(MODE STREQUAL "subdirectory")
  list(APPEND configure "-DVELKARO_SOURCE_DIR=${PROJECT_DIR}")
else()
  message(FATAL_ERROR "velkaro_consumer: unknown MODE '${MODE}'")
endif()

run("configure" ${CMAKE_COMMAND} ${configure})
# Other tests run beside this one: a few compile jobs, not one a core.
run("build" ${CMAKE_COMMAND} --build "${WORK_DIR}/build" ${config} --parallel 4)

# The device's root starts empty; the consumer fills it.
set(root "${WORK_DIR}/root")
file(MAKE_DIRECTORY "${root}")
program_path(device_root "${root}")
file(READ "${WORK_DIR}/build/consumer-${CONFIG}.path" executable)
run("the consumer" ${CMAKE_COMMAND} -E env "VELKARO_SIM_ROOT=${device_root}" ${EMULATOR} "${executable}")

if(MODE STREQUAL "package" AND WITH_CLI)
  # The installed command-line host, with the simulated device installed beside it.
  set(cli_path_file "${WORK_DIR}/build/cli-${CONFIG}.path")
  if(NOT EXISTS "${cli_path_file}")
    message(FATAL_ERROR "velkaro_consumer: the package exports no velkaro::cli")
  endif()
  file(READ "${cli_path_file}" cli)
  string(FIND "${cli}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "velkaro_consumer: velkaro::cli is ${cli}, not in the prefix")
  endif()
  execute_process(COMMAND ${EMULATOR} "${cli}" --simulate "${device_root}" --wait 60 ls /
    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  string(REPLACE "\r\n" "\n" listing "${listing}")
  string(REGEX MATCHALL "[^\n]+" names "${listing}")
  list(SORT names)
  if(NOT result EQUAL 0 OR NOT names STREQUAL "Photos/;hello.txt")
    message(FATAL_ERROR "velkaro_consumer: the installed velkaro ls / gave ${result}, [${names}]\n${errors}")
  endif()

  # Loaded without VELKARO_SIM_ROOT, the simulated device says so once,
  # however many calls meet the missing root (stat makes several).
  file(READ "${WORK_DIR}/build/simdevice-${CONFIG}.path" simdevice)
  program_path(simdevice "${simdevice}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VELKARO_SIM_ROOT
    ${EMULATOR} "${cli}" --device-library "${simdevice}" --wait 60 stat /hello.txt
    RESULT_VARIABLE result OUTPUT_VARIABLE ignored ERROR_VARIABLE errors)
  string(REGEX MATCHALL "velkaro-simdevice: VELKARO_SIM_ROOT is not set" warnings "${errors}")
  list(LENGTH warnings warning_count)
  if(result EQUAL 0 OR NOT warning_count EQUAL 1)
    message(FATAL_ERROR "velkaro_consumer: without VELKARO_SIM_ROOT, velkaro stat gave ${result} and "
      "${warning_count} warnings, not 1\n${errors}")
  endif()
elseif(MODE STREQUAL "subdirectory")
  # With add_subdirectory our install rules stay out of the host's install.
  run("the host's install" ${CMAKE_COMMAND} --install "${WORK_DIR}/build" --prefix "${prefix}" ${config})
  file(GLOB_RECURSE installed "${prefix}/*")
  if(installed)
    message(FATAL_ERROR "velkaro_consumer: the host's install holds Velkaro's files: ${installed}")
  endif()
endif()

file(REMOVE_RECURSE "${root}")
message(STATUS "velkaro_consumer (${MODE}): ok")
