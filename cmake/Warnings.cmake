# Strict warnings for our own targets; errors when VELKARO_WERROR is on (CI).
function(velkaro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(VELKARO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
