# Fuzz targets: each a LLVMFuzzerTestOneInput over the real code, with a seed corpus kept beside it.
#
# dirlink_fuzz(NAME SOURCES ... DEPS ... CORPUS dir)
#   In the fuzz build (DIRLINK_FUZZ, preset fuzz) the target links libFuzzer's main and joins fuzz_targets,
#   which scripts/fuzz runs. In the other builds it links a main that replays its corpus (every file of the
#   folders and files named on its command line), and the unit test <NAME>_corpus replays CORPUS, so the seeds
#   and the regression inputs of found faults run with every test run.
#   ${CMAKE_BINARY_DIR}/fuzz-targets.txt lists "name binary corpus" per line for scripts/fuzz.
set(DIRLINK_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${DIRLINK_FUZZ_LIST} "")
add_custom_target(fuzz_targets)

function(dirlink_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(DIRLINK_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${name})
  else()
    target_link_libraries(${name} PRIVATE platform_fuzz_replay)
    add_test(NAME ${name}_corpus COMMAND ${name} ${corpus})
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit)
  endif()
  file(APPEND ${DIRLINK_FUZZ_LIST} "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${corpus}\n")
endfunction()
