# The Windows tests' wine session, run by ctest (cmake -P) as their fixture.
# Gets WINE, WINESERVER and STEP; WINEPREFIX and HOME come from the test's
# environment (cmake/WindowsTests.cmake).
#   STEP=start  before the tests: makes the prefix when it is missing, once,
#               so that no test races wineboot, and starts its server
#   STEP=stop   after them: stops that server and what runs in it
set(prefix "$ENV{WINEPREFIX}")
if(prefix STREQUAL "")
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()

if(STEP STREQUAL "stop")
  if(WINESERVER)
    # Fails when the server has already left by itself; that is fine. Waits
    # for it to be gone, so that the next run does not meet it leaving.
    execute_process(COMMAND "${WINESERVER}" -k
      INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND "${WINESERVER}" -w
      INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  endif()
  return()
elseif(NOT STEP STREQUAL "start")
  message(FATAL_ERROR "STEP is start or stop, not '${STEP}'")
endif()

if(NOT "$ENV{HOME}" STREQUAL "")
  file(MAKE_DIRECTORY "$ENV{HOME}")
endif()
if(NOT EXISTS "${prefix}/system.reg")
  # What a broken earlier boot left is made again from nothing.
  if(WINESERVER)
    execute_process(COMMAND "${WINESERVER}" -k INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  endif()
  file(REMOVE_RECURSE "${prefix}")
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
# a minute after the last, if the stop step does not come), and the services
# started here with no pipe to hold. A server already running refuses to start
# a second; that is fine.
if(WINESERVER)
  execute_process(COMMAND "${WINESERVER}" -p60
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endif()
execute_process(COMMAND "${WINE}" cmd /c exit RESULT_VARIABLE started
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT started EQUAL 0)
  message(FATAL_ERROR "wine cannot start a program in ${prefix} (${started})")
endif()
