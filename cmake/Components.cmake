# Helpers that give every component the same shape: one library target, unit tests beside it.
include(Precompiled)

# dirlink_component(NAME SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(dirlink_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/services)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# dirlink_test(NAME LABEL unit|integration SOURCES ... DEPS ...)
function(dirlink_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # The program's own units at -Og, a fifth less compile time each; the libraries under test keep the flags
  # they ship with.
  target_compile_options(${name} PRIVATE ${DIRLINK_TEST_OPT})
  dirlink_use_test_pch(${name})
  gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()

# dirlink_bench(NAME SOURCES ... DEPS ...)
function(dirlink_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} dirlink_ratio_reporter benchmark::benchmark)
endfunction()

# dirlink_interface(NAME HEADERS ... [DEPS ...])
# A header-only target: a port that no library of its own implements, or helpers that tests share. DEPS are
# the targets its headers include; its users get them.
function(dirlink_interface name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  add_library(${name} INTERFACE ${ARG_HEADERS})
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/services)
  target_link_libraries(${name} INTERFACE ${ARG_DEPS})
endfunction()
