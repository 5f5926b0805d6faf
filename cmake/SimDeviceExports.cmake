# Export lists (.def) for the simulated device DLLs. Without one, MinGW's
# linker exports every global symbol, the static C++ runtime's included; with
# one, the DLL shows exactly the names a test or the loader may look up, as
# the version script does on ELF. The names come from the sources that declare
# them, so a new entry point or control call needs no second list:
#   the entry points      src/binding/EntryPoints.inc (VELKARO_ENTRY lines)
#   the control calls     simdevice/SimControl.h (VelkaroSim_* declarations)
#   the optional entries  simdevice/SimOptionalEntries.cpp (left out of the partial DLL)
# A name listed but not defined fails the link, so the lists cannot drift silently.
function(velkaro_simdevice_def output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WITHOUT_OPTIONAL" "" "")
  set(entries_file ${PROJECT_SOURCE_DIR}/src/binding/EntryPoints.inc)
  set(control_file ${PROJECT_SOURCE_DIR}/simdevice/SimControl.h)
  set(optional_file ${PROJECT_SOURCE_DIR}/simdevice/SimOptionalEntries.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${entries_file} ${control_file} ${optional_file})

  file(STRINGS ${entries_file} lines REGEX "^VELKARO_ENTRY\\(")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^VELKARO_ENTRY\\([^,]+, *([A-Za-z0-9_]+)" ignored "${line}")
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  list(LENGTH names entry_count)
  if(entry_count EQUAL 0)
    message(FATAL_ERROR "no VELKARO_ENTRY lines in ${entries_file}")
  endif()

  if(arg_WITHOUT_OPTIONAL)
    file(STRINGS ${optional_file} lines REGEX "^([A-Za-z_].*[ *])?(AFC|AMDevice)[A-Za-z0-9_]*\\(")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "((AFC|AMDevice)[A-Za-z0-9_]*)\\(" ignored "${line}")
      list(REMOVE_ITEM names ${CMAKE_MATCH_1})
    endforeach()
  endif()

  list(APPEND names __CFStringMakeConstantString)
  file(STRINGS ${control_file} lines REGEX "^([A-Za-z_].*[ *])?VelkaroSim_[A-Za-z0-9_]+\\(")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "(VelkaroSim_[A-Za-z0-9_]+)\\(" ignored "${line}")
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()

  list(REMOVE_DUPLICATES names)
  list(JOIN names "\n  " body)
  file(CONFIGURE OUTPUT ${output} CONTENT "EXPORTS\n  ${body}\n")
endfunction()
