# Precompiled headers by target family (the Linux builds with GCC). Most of a test unit's parsing goes to the
# standard library, GoogleTest and nlohmann-json (a tenth of the heaviest units' compile time): their header
# (cmake/pch/dirlink_test_pch.h) is compiled once, by dirlink_test_pch, and every dirlink_test program without
# precompiled headers of its own reuses it. Code generation, the larger part, is untouched. The header is named through the
# include path, so that the generated one holds no absolute path and another clone meets it in the compiler
# cache. A unit whose flags do not fit the header's reads the headers themselves (GCC warns: -Winvalid-pch).
# The optimisation of the test programs' own units (dirlink_test), which their header is compiled with too.
set(DIRLINK_TEST_OPT -Og)
option(DIRLINK_PCH "Precompiled headers shared by the test programs (GCC builds of the services)" ON)

if(DIRLINK_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  add_executable(dirlink_test_pch ${CMAKE_CURRENT_LIST_DIR}/pch/dirlink_test_pch.cpp)
  target_include_directories(dirlink_test_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch)
  target_link_libraries(dirlink_test_pch PRIVATE GTest::gmock GTest::gtest nlohmann_json::nlohmann_json
    Threads::Threads)
  # -pthread (it defines _REENTRANT) for the whole family: the header fits only units with the same macros.
  target_compile_options(dirlink_test_pch PRIVATE -pthread ${DIRLINK_TEST_OPT})
  target_precompile_headers(dirlink_test_pch PRIVATE <dirlink_test_pch.h>)
  set(DIRLINK_TEST_PCH dirlink_test_pch)
endif()

# Called by dirlink_test: the program reuses its family's header once the whole tree is configured, unless it
# has headers of its own by then.
function(dirlink_use_test_pch name)
  if(NOT DIRLINK_TEST_PCH)
    return()
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch)
  target_compile_options(${name} PRIVATE -pthread)
  set_property(GLOBAL APPEND PROPERTY DIRLINK_TEST_PCH_USERS ${name})
  get_property(deferred GLOBAL PROPERTY DIRLINK_TEST_PCH_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY DIRLINK_TEST_PCH_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL dirlink_reuse_test_pch)
  endif()
endfunction()

function(dirlink_reuse_test_pch)
  get_property(users GLOBAL PROPERTY DIRLINK_TEST_PCH_USERS)
  foreach(name IN LISTS users)
    get_target_property(own ${name} PRECOMPILE_HEADERS)
    if(NOT own)
      target_precompile_headers(${name} REUSE_FROM ${DIRLINK_TEST_PCH})
    endif()
  endforeach()
endfunction()
