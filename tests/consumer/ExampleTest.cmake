# The README's host example (examples/HostExample.cpp): the README quotes the
# file as it is, and the program does what the README says on the simulated
# device, failures included. One case a line: what the device does, how the
# example must end, and the line it must print.
if(NOT TARGET velkaro-example)
  return()
endif()

set(readme_test HostExample.the_readme_quotes_it)
add_test(NAME ${readme_test} COMMAND ${CMAKE_COMMAND}
  "-DREADME=${PROJECT_SOURCE_DIR}/README.md" "-DEXAMPLE=${PROJECT_SOURCE_DIR}/examples/HostExample.cpp"
  -P ${CMAKE_CURRENT_LIST_DIR}/CheckReadmeExample.cmake)
set_tests_properties(${readme_test} PROPERTIES LABELS example)

# velkaro_example_case(NAME [ROOT demo|none] [LIBRARY simdevice|missing]
#   [ENVIRONMENT VAR=value...] RESULT code [ERROR regex])
# ROOT demo (the default) serves examples/demo-device; none leaves
# VELKARO_SIM_ROOT unset, and the simulated device must say so once.
# RESULT 0: the photos listed and the photo downloaded; otherwise nothing written.
function(velkaro_example_case name)
  cmake_parse_arguments(PARSE_ARGV 1 case "" "ROOT;LIBRARY;RESULT;ERROR" "ENVIRONMENT")
  set(root "${PROJECT_SOURCE_DIR}/examples/demo-device")
  if(case_ROOT STREQUAL "none")
    set(root "")
  endif()
  set(library "$<TARGET_FILE:velkaro-simdevice>")
  if(case_LIBRARY STREQUAL "missing")
    set(library "$<TARGET_FILE_DIR:velkaro-simdevice>/no-such-library")
  endif()
  add_test(NAME HostExample.${name} COMMAND ${CMAKE_COMMAND}
    "-DEXAMPLE=$<TARGET_FILE:velkaro-example>" "-DLIBRARY=${library}" "-DROOT=${root}"
    "-DDEMO_DEVICE=${PROJECT_SOURCE_DIR}/examples/demo-device"
    "-DCASE_ENVIRONMENT=${case_ENVIRONMENT}" "-DRESULT=${case_RESULT}" "-DERROR=${case_ERROR}"
    "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/example/${name}" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -P ${CMAKE_CURRENT_LIST_DIR}/RunExample.cmake)
  # Threaded as well: the listener runs on the device library's thread, so
  # the ThreadSanitizer leg runs the example too.
  set_tests_properties(HostExample.${name} PROPERTIES LABELS "example;threaded" TIMEOUT 300)
  velkaro_windows_tests(HostExample.${name})
endfunction()

velkaro_example_case(copies_a_photo RESULT 0)
velkaro_example_case(says_the_library_is_missing LIBRARY missing RESULT 1
  ERROR "cannot load the device library")
velkaro_example_case(gives_up_when_no_device_comes ENVIRONMENT VELKARO_SIM_DETACHED=1 RESULT 1
  ERROR "no device connected within 10 s")
velkaro_example_case(says_the_service_did_not_start ENVIRONMENT VELKARO_SIM_FAIL=AMDeviceStartService:0 RESULT 1
  ERROR "a device connected but its file service did not start")
velkaro_example_case(says_the_root_is_not_set ROOT none RESULT 1 ERROR "cannot list /DCIM/100APPLE")
velkaro_example_case(says_the_download_failed ENVIRONMENT VELKARO_SIM_FAIL=AFCFileRefRead:0 RESULT 1
  ERROR "cannot download /DCIM/100APPLE/IMG_0001.PNG")
