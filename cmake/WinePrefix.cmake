# Run by ctest (cmake -P) before the Windows tests: makes their wine prefix,
# once, so that no test races wineboot, and starts its wine session. Gets WINE
# and WINESERVER; WINEPREFIX comes from the test's environment.
set(prefix "$ENV{WINEPREFIX}")
if(prefix STREQUAL "")
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()
if(NOT EXISTS "${prefix}/system.reg")
  execute_process(COMMAND "${WINE}" wineboot -i RESULT_VARIABLE booted
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(WINESERVER)
    # wineboot returns before the server has written the registry out.
    execute_process(COMMAND "${WINESERVER}" -w)
  endif()
  if(NOT booted EQUAL 0 OR NOT EXISTS "${prefix}/system.reg")
    message(FATAL_ERROR "wineboot failed (${booted}) in ${prefix}:\n${output}")
  endif()
endif()

# The first wine process of a session starts wine's own services, which
# inherit its standard streams and live as long as the server. Started by a
# test, they would hold that test's output pipe open and ctest would wait for
# them, a minute or more. So one server for all the tests (it leaves by itself
# a minute after the last), and the services started here with no pipe to hold.
# A server already running refuses to start a second; that is fine.
if(WINESERVER)
  execute_process(COMMAND "${WINESERVER}" -p60
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endif()
execute_process(COMMAND "${WINE}" cmd /c exit RESULT_VARIABLE started
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT started EQUAL 0)
  message(FATAL_ERROR "wine cannot start a program in ${prefix} (${started})")
endif()
