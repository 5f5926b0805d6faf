# Run by ctest (cmake -P) before the Windows tests: makes their wine prefix,
# once, so that no test races wineboot. Gets WINE and WINESERVER; WINEPREFIX
# comes from the test's environment.
set(prefix "$ENV{WINEPREFIX}")
if(prefix STREQUAL "")
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()
if(EXISTS "${prefix}/system.reg")
  return()
endif()
execute_process(COMMAND "${WINE}" wineboot -i RESULT_VARIABLE booted
  OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(WINESERVER)
  # wineboot returns before the server has written the registry out.
  execute_process(COMMAND "${WINESERVER}" -w)
endif()
if(NOT booted EQUAL 0 OR NOT EXISTS "${prefix}/system.reg")
  message(FATAL_ERROR "wineboot failed (${booted}) in ${prefix}:\n${output}")
endif()
