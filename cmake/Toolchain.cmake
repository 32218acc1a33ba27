# Compiler cache, warnings and sanitizers.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

# Linux builds link with lld and compressed debug sections: links run about three times faster and the test
# binaries take well under half the disk. The Windows presets keep their toolchain's linker.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  find_program(LLD_PROGRAM ld.lld)
  if(LLD_PROGRAM)
    add_link_options(-fuse-ld=lld -Wl,--compress-debug-sections=zlib)
  endif()
endif()

option(DIRLINK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(DIRLINK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Every check of the undefined-behaviour sanitizer keeps a record with addresses, which a
  # position-independent executable relocates at load: executables at a fixed address come out about a third
  # smaller (the whole tree's test programs take tens of gigabytes otherwise).
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

# The fuzz build (preset fuzz): clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz
# targets (cmake/Fuzz.cmake) link the fuzzer's main.
option(DIRLINK_FUZZ "Build the fuzz targets with libFuzzer (clang), AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(DIRLINK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DIRLINK_FUZZ needs clang (the fuzz preset uses clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers <expected> only to a compiler that announces C++20 concepts in full (202002L); clang
  # before 19 implements what <expected> needs but announces 201907L.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-U__cpp_concepts -D__cpp_concepts=202002L>")
  endif()
endif()
