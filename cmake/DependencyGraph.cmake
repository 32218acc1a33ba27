# The declared dependency graph, checked against the includes (scripts/check-deps).
#
# dirlink_dependency_graph(OUT file) writes, at configure time, one JSON record per target of the project: its
# type, source dir, sources, include dirs, and its link dependencies as CMake holds them (LINK_LIBRARIES: every
# direct dependency; INTERFACE_LINK_LIBRARIES: what its users get, $<LINK_ONLY:...> for a static library's
# private ones). Call it once, from the top-level CMakeLists.txt, after every add_subdirectory. It also adds
# the unit tests dependency_graph (the check of the tree) and dependency_graph_check_tests (the check's own).
# The floors of cmake/NativeFloors.cmake go with the graph ("FLOORS": target -> [floor, component]).

include(NativeFloors)

function(_dirlink_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _dirlink_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# A CMake list as a JSON array of strings.
function(_dirlink_json_list out)
  set(items "")
  foreach(item IN LISTS ARGN)
    string(REPLACE "\\" "\\\\" item "${item}")
    string(REPLACE "\"" "\\\"" item "${item}")
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

function(dirlink_dependency_graph)
  cmake_parse_arguments(ARG "" "OUT" "" ${ARGN})
  _dirlink_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(records "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    set(fields "")
    foreach(property SOURCES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES LINK_LIBRARIES
        INTERFACE_LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND property MATCHES "^(INCLUDE_DIRECTORIES|LINK_LIBRARIES)$")
        set(value "")
      else()
        get_target_property(value ${target} ${property})
        if(NOT value)
          set(value "")
        endif()
      endif()
      _dirlink_json_list(json ${value})
      list(APPEND fields "\"${property}\": ${json}")
    endforeach()
    get_target_property(source_dir ${target} SOURCE_DIR)
    list(JOIN fields ", " joined)
    list(APPEND records "  \"${target}\": {\"TYPE\": \"${type}\", \"SOURCE_DIR\": \"${source_dir}\", ${joined}}")
  endforeach()
  list(JOIN records ",\n" body)
  get_property(floor_entries GLOBAL PROPERTY DIRLINK_NATIVE_FLOORS)
  set(floors "")
  foreach(entry IN LISTS floor_entries)
    string(REGEX MATCH "^([^=]+)=([0-9]+):(.+)$" _ "${entry}")
    list(APPEND floors "\"${CMAKE_MATCH_1}\": [${CMAKE_MATCH_2}, \"${CMAKE_MATCH_3}\"]")
  endforeach()
  list(JOIN floors ", " floors)
  file(WRITE ${ARG_OUT} "{\"PROJECT_SOURCE_DIR\": \"${PROJECT_SOURCE_DIR}\", \"PROJECT_BINARY_DIR\": \"${PROJECT_BINARY_DIR}\",\n\"FLOORS\": {${floors}},\n\"targets\": {\n${body}\n}}\n")

  find_program(DIRLINK_PYTHON3 python3 REQUIRED)
  add_test(NAME dependency_graph COMMAND ${DIRLINK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check-deps ${ARG_OUT})
  add_test(NAME dependency_graph_check_tests
    COMMAND ${DIRLINK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/tests/check_deps_test.py)
  set(label unit)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(label win-unit)
  endif()
  set_tests_properties(dependency_graph dependency_graph_check_tests PROPERTIES LABELS ${label})
endfunction()
