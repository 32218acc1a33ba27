# The declared dependency graph, checked against the includes (scripts/check-deps).
#
# dirlink_dependency_graph(OUT file) writes, at configure time, one JSON record per target of the project: its
# type, source dir, sources, include dirs, and its link dependencies as CMake holds them (LINK_LIBRARIES: every
# direct dependency; INTERFACE_LINK_LIBRARIES: what its users get, $<LINK_ONLY:...> for a static library's
# private ones). Call it once, from the top-level CMakeLists.txt, after every add_subdirectory. It also adds
# the unit tests dependency_graph (the check of the tree) and dependency_graph_check_tests (the check's own).
# The floors of cmake/NativeFloors.cmake go with the graph ("FLOORS": target -> [floor, component]), and so do
# the names the READMEs may give: "UTILITIES" (the custom targets), "TESTS" (every CTest name) and
# "CONFIGURATION" (linux, win64 or win32: whose names these are).

include(NativeFloors)

# The values of a directory property (BUILDSYSTEM_TARGETS, TESTS) over dir and every folder below it.
function(_dirlink_collect_directory_property dir property out)
  get_property(values DIRECTORY ${dir} PROPERTY ${property})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _dirlink_collect_directory_property(${sub} ${property} sub_values)
    list(APPEND values ${sub_values})
  endforeach()
  set(${out} ${values} PARENT_SCOPE)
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
  find_program(DIRLINK_PYTHON3 python3 REQUIRED)
  add_test(NAME dependency_graph COMMAND ${DIRLINK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check-deps ${ARG_OUT})
  add_test(NAME dependency_graph_check_tests
    COMMAND ${DIRLINK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/tests/check_deps_test.py)
  set(label unit)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(label win-unit)
  endif()
  set_tests_properties(dependency_graph dependency_graph_check_tests PROPERTIES LABELS ${label})
  _dirlink_collect_directory_property(${PROJECT_SOURCE_DIR} BUILDSYSTEM_TARGETS targets)
  _dirlink_collect_directory_property(${PROJECT_SOURCE_DIR} TESTS tests)
  set(records "")
  set(utilities "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      list(APPEND utilities ${target})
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
  _dirlink_json_list(utilities_json ${utilities})
  _dirlink_json_list(tests_json ${tests})
  set(configuration linux)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(configuration win64)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(configuration win32)
  endif()
  file(WRITE ${ARG_OUT} "{\"PROJECT_SOURCE_DIR\": \"${PROJECT_SOURCE_DIR}\", \"PROJECT_BINARY_DIR\": \"${PROJECT_BINARY_DIR}\",\n\"CONFIGURATION\": \"${configuration}\",\n\"FLOORS\": {${floors}},\n\"UTILITIES\": ${utilities_json},\n\"TESTS\": ${tests_json},\n\"targets\": {\n${body}\n}}\n")

endfunction()
