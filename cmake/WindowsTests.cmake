# Test properties for Windows builds. Each test is its own process. The
# discovery tests write the machine's registry and Program Files, so they take
# one lock. Cross-compiled tests run under wine in a prefix of the build's own:
# a fixture makes it before any of them starts and stops its server after the
# last (cmake/WinePrefix.cmake).
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX AND CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(wine_dir "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
  find_program(VELKARO_WINESERVER NAMES wineserver wineserver64 HINTS "${wine_dir}" /usr/lib/wine)
  # No installer is asked for (mono, gecko); HOME is the build's own, as the
  # user's may not be writable.
  set(VELKARO_WINE_ENVIRONMENT
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml="
    "HOME=${CMAKE_BINARY_DIR}/winehome")
  foreach(step start stop)
    add_test(NAME velkaro_wine_${step} COMMAND ${CMAKE_COMMAND}
      "-DWINE=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DWINESERVER=${VELKARO_WINESERVER}" -DSTEP=${step}
      -P ${PROJECT_SOURCE_DIR}/cmake/WinePrefix.cmake)
  endforeach()
  set_tests_properties(velkaro_wine_start PROPERTIES
    ENVIRONMENT "${VELKARO_WINE_ENVIRONMENT}" FIXTURES_SETUP velkaro_wine TIMEOUT 300)
  set_tests_properties(velkaro_wine_stop PROPERTIES
    ENVIRONMENT "${VELKARO_WINE_ENVIRONMENT}" FIXTURES_CLEANUP velkaro_wine TIMEOUT 60)
endif()

function(velkaro_windows_tests)
  if(NOT ARGN)
    return()
  endif()
  if(VELKARO_WINE_ENVIRONMENT)
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${VELKARO_WINE_ENVIRONMENT}"
      FIXTURES_REQUIRED velkaro_wine)
  endif()
  # The discovery tests write the machine's registry and Program Files folder
  # (wine's, shared by every test process): one at a time. Every test that
  # does is named Discovery*.
  set(discovery ${ARGN})
  list(FILTER discovery INCLUDE REGEX "^Discovery")
  if(discovery)
    set_tests_properties(${discovery} PROPERTIES RESOURCE_LOCK velkaro_machine_discovery)
  endif()
endfunction()
