# The native deliverables (presets win64 and win32): Windows 10 API level, wide-character Windows API, static
# libraries only (nothing but system DLLs imported), the cross-built libraries of scripts/win-deps, and the
# helpers that give every native library and test the same shape.
if(NOT DIRLINK_WIN_DEPS)
  message(FATAL_ERROR "DIRLINK_WIN_DEPS must name the prefix of scripts/win-deps (scripts/test-windows sets it)")
endif()

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# i686 exports are listed undecorated in the .def files; stdcall symbols (Name@N) are matched to them.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-Wl,--enable-stdcall-fixup>)
endif()

# The outside libraries of the native Parts, found once for the native tree. The 32-bit preset builds only
# the 32-bit deliverables (the generic custom actions and what they link), which need GoogleTest, zlib,
# jsoncpp and OpenSSL's libcrypto alone (scripts/win-deps builds no more for it).
find_package(GTest REQUIRED CONFIG)
find_package(ZLIB REQUIRED)
find_package(jsoncpp REQUIRED CONFIG)
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
set(DIRLINK_NATIVE_64 OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(DIRLINK_NATIVE_64 ON)
  find_package(CURL REQUIRED CONFIG)
  find_package(Libevent REQUIRED CONFIG)
  find_package(oniguruma REQUIRED CONFIG)
  find_package(libevhtp REQUIRED CONFIG)
  find_package(yaml-cpp REQUIRED CONFIG)
  set(Boost_USE_STATIC_LIBS ON)
  set(Boost_USE_STATIC_RUNTIME ON)
  find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS program_options filesystem system)
  find_library(DIRLINK_LIBCRYPT NAMES crypt REQUIRED)
endif()
include(GoogleTest)

# OpenSSL built without shared libraries needs the system libraries it calls; libevhtp's header includes the
# <sys/queue.h> it installs beside itself (mingw has none).
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 user32 advapi32)
if(DIRLINK_NATIVE_64)
  target_include_directories(libevhtp::evhtp INTERFACE ${DIRLINK_WIN_DEPS}/include/evhtp)
endif()
# A target with DIRLINK_DELAY_OPENSSL set binds OpenSSL's DLLs on first use: it finds the delay-import libraries
# of the shared build (DIRLINK_OPENSSL_SHARED) right behind libcurl, ahead of the static libraries, so every
# OpenSSL call it and its libcurl make resolves to them.
set(DIRLINK_OPENSSL_SHARED ${DIRLINK_WIN_DEPS}/openssl-shared)
if(DIRLINK_NATIVE_64)
  get_target_property(curl_links CURL::libcurl INTERFACE_LINK_LIBRARIES)
  if(NOT curl_links)
    set(curl_links "")
  endif()
  set_property(TARGET CURL::libcurl PROPERTY INTERFACE_LINK_LIBRARIES
    "$<$<BOOL:$<TARGET_PROPERTY:DIRLINK_DELAY_OPENSSL>>:${DIRLINK_OPENSSL_SHARED}/lib/libssl.delay.a;${DIRLINK_OPENSSL_SHARED}/lib/libcrypto.delay.a>"
    ${curl_links})
endif()

# dirlink_native_library(NAME SHARED|STATIC [DEF file.def] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A DLL exports exactly the names its .def file lists; a name without a definition fails the link.
function(dirlink_native_library name kind)
  cmake_parse_arguments(ARG "" "DEF" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES} ${ARG_DEF})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/native)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# dirlink_native_program(NAME [CONSOLE|WINDOWS] SOURCES ... DEPS ...)
function(dirlink_native_program name)
  cmake_parse_arguments(ARG "WINDOWS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_WINDOWS)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/native)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# dirlink_path_definitions(SOURCES file... DEFINITIONS NAME=value...)
# Definitions holding paths of this clone, given only to the sources that use them: a path differs from clone to
# clone, so on a whole target it would keep the compiler cache from serving a new clone any unit of the target.
function(dirlink_path_definitions)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "SOURCES;DEFINITIONS")
  set_property(SOURCE ${arg_SOURCES} APPEND PROPERTY COMPILE_DEFINITIONS ${arg_DEFINITIONS})
endfunction()

# dirlink_win_test(NAME LABEL win-unit|win-integration SOURCES ... DEPS ... [LOCK resource...] [SHARDS n]
#                  [MODULE [name]] [CATALOGUE catalogue [ARCHIVE] [STRINGS file|module] [ADD_TO_ARCHIVE script arg...]]
#                  [PACKAGES package...] [NEEDS target...] [RUNNER command...])
# A GoogleTest program run under Wine, with the test helpers (native/testing; native_testing_thrown too for a
# module). MODULE: the program is a core module, named name (NAME unless given),
# with the core's messages (dirlink_core_module) or CATALOGUE's (dirlink_module_catalogue, with its archive
# options). PACKAGES: test packages of dirlink_msi_package, built first, whose product-code definitions the
# program is compiled with. NEEDS: the other targets it starts or loads, built first. RUNNER: the command that
# CTest runs the program under (a peer host that starts the test's peers, then runs the command after its "--").
# Starting a Wine process costs about a second, so the program is one CTest test that runs all its cases in one
# process (SHARDS n: n tests, each a GoogleTest shard, for a long program). win-unit tests run in parallel in the
# shared prefix; tests that change what the whole prefix sees (services, installed packages) take a LOCK so that
# they run one at a time. scripts/win-gtest runs it: a program that ends without its result line fails, whatever
# status Wine hands on.
# The core's assertion reports of a test program and the programs it starts: the default mode without its
# stack walk, which under Wine's dbghelp takes seconds for each report (the symbols of every module are read)
# and prints only addresses. A test that sets QUENLOR_SAFE_ASSERT itself (ENVIRONMENT appended later, or
# _putenv) has its own mode.
set(DIRLINK_WIN_TEST_ASSERT_MODE "QUENLOR_SAFE_ASSERT=debug log event")
# How CTest runs a GoogleTest program under Wine, also behind a peer host: scripts/win-gtest passes it only with
# its result line, and starts it again when Wine could not start it at all.
set(DIRLINK_WIN_GTEST ${PROJECT_SOURCE_DIR}/scripts/win-gtest)
# The test programs' precompiled header (cmake/pch/dirlink_win_test_pch.h: the standard library, GoogleTest and
# GoogleMock), compiled once with their flags and reused by each: a fifth less compile time for a test unit. Named
# through the include path, as the services' one is, so that another clone meets it in the compiler cache.
option(DIRLINK_WIN_PCH "A precompiled header shared by the native test programs" ON)
# The optimisation of the test programs' own units, which their header is compiled with too (see below).
set(DIRLINK_WIN_TEST_OPT -Og)
if(DIRLINK_WIN_PCH)
  add_executable(dirlink_win_test_pch ${PROJECT_SOURCE_DIR}/cmake/pch/dirlink_test_pch.cpp)
  target_include_directories(dirlink_win_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch)
  target_link_libraries(dirlink_win_test_pch PRIVATE GTest::gmock)
  target_compile_options(dirlink_win_test_pch PRIVATE ${DIRLINK_WIN_TEST_OPT})
  target_precompile_headers(dirlink_win_test_pch PRIVATE <dirlink_win_test_pch.h>)
endif()
# A fixed port is the machine's, not one tree's: a test holding the lock port_<n> also holds the file lock
# /tmp/dirlink-port_<n>.lock (flock) while it runs, so that the tests of other checkouts on the machine wait for
# it. dirlink_machine_locks(OUT LOCK...) gives the command prefix for the locks of that form.
function(dirlink_machine_locks out)
  set(prefix "")
  foreach(lock IN LISTS ARGN)
    if(lock MATCHES "^port_[0-9]+$")
      list(APPEND prefix flock /tmp/dirlink-${lock}.lock)
    endif()
  endforeach()
  set(${out} ${prefix} PARENT_SCOPE)
endfunction()

function(dirlink_win_test name)
  # CATALOGUE's values are its target and dirlink_module_catalogue's archive options.
  cmake_parse_arguments(ARG "" "LABEL;SHARDS" "SOURCES;DEPS;LOCK;MODULE;CATALOGUE;PACKAGES;NEEDS;RUNNER" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL win-unit)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/native)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} native_testing dirlink_win_gtest_main GTest::gmock)
  # The test program's own units (half of a preset's units) at -Og: a fifth less compile time each; the
  # libraries and DLLs under test keep the flags they ship with. (-O0 does not link: mingw's GCC 12 then
  # emits std::type_info::operator==, which libstdc++.a defines too.)
  target_compile_options(${name} PRIVATE ${DIRLINK_WIN_TEST_OPT})
  if(DIRLINK_WIN_PCH)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch)
    target_precompile_headers(${name} REUSE_FROM dirlink_win_test_pch)
  endif()
  if(ARG_MODULE OR "MODULE" IN_LIST ARG_KEYWORDS_MISSING_VALUES OR ARG_CATALOGUE)
    set(module ${name})
    if(ARG_MODULE)
      set(module ${ARG_MODULE})
    endif()
    if(ARG_CATALOGUE)
      dirlink_module_catalogue(${name} NAME ${module} CATALOGUE ${ARG_CATALOGUE})
    else()
      dirlink_core_module(${name} NAME ${module})
    endif()
    # A program over the core also gets the test helpers that stand on it.
    target_link_libraries(${name} PRIVATE native_testing_thrown)
  endif()
  foreach(package IN LISTS ARG_PACKAGES)
    add_dependencies(${name} ${package})
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${package},DIRLINK_MSI_DEFINITIONS>)
  endforeach()
  if(ARG_NEEDS)
    add_dependencies(${name} ${ARG_NEEDS})
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test ${name})
    if(ARG_SHARDS GREATER 1)
      set(test ${name}_${shard})
    endif()
    dirlink_machine_locks(machine_locks ${ARG_LOCK})
    add_test(NAME ${test}
      COMMAND ${machine_locks} ${ARG_RUNNER} ${DIRLINK_WIN_GTEST} $<TARGET_FILE:${name}> --gtest_brief=1)
    set_tests_properties(${test} PROPERTIES LABELS ${ARG_LABEL} RESOURCE_LOCK "${ARG_LOCK}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard};${DIRLINK_WIN_TEST_ASSERT_MODE}")
    # The tests holding wine_system run one after another, about four minutes in all, most of a preset's run:
    # CTest (without timings of an earlier run) starts the highest cost first, so they begin at once.
    if("wine_system" IN_LIST ARG_LOCK)
      set_tests_properties(${test} PROPERTIES COST 1000)
    endif()
  endforeach()
endfunction()

# The Linux peer host of the Wine tests that meet the real agent core (default preset, with the programs it
# starts). dirlink_linux_peers_test(TEST...): those tests wait for it in the CTest fixture linux_peers, whose
# setup (scripts/wait-linux-peers) waits for the Linux build when scripts/test runs it beside the Wine tests;
# every other Wine test runs meanwhile.
set(DIRLINK_PEER_HOST ${PROJECT_SOURCE_DIR}/build/default/tests/native/native_peer_host
  CACHE FILEPATH "The Linux peer host of the Wine tests that meet the real agent core")
function(dirlink_linux_peers_test)
  get_property(added GLOBAL PROPERTY DIRLINK_LINUX_PEERS_SETUP)
  if(NOT added)
    set_property(GLOBAL PROPERTY DIRLINK_LINUX_PEERS_SETUP ON)
    add_test(NAME linux_peers_ready COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wait-linux-peers ${DIRLINK_PEER_HOST})
    # A cold Linux build takes a good while longer than the Windows build.
    set_tests_properties(linux_peers_ready PROPERTIES LABELS win-integration FIXTURES_SETUP linux_peers
      TIMEOUT 3600)
  endif()
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED linux_peers)
endfunction()

# ${DIRLINK_PACKAGE_COPY} SOURCE TARGET: a command copying a built module for a test package without its debug
# sections, its appended archive kept (native/testing/package_copy.py): Wine's installer moves a package's
# binaries in small pieces, and the sections are most of a test build's module.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DIRLINK_PACKAGE_COPY ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/native/testing/package_copy.py ${CMAKE_OBJCOPY})

# dirlink_pe_check(NAME TARGET [DEF file.def])
# Host-side check of a built binary: it imports only system DLLs and, with DEF, exports exactly the .def's names.
function(dirlink_pe_check name target)
  cmake_parse_arguments(ARG "" "DEF" "" ${ARGN})
  string(REGEX REPLACE "-gcc.*$" "-objdump" objdump "${CMAKE_C_COMPILER}")
  add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/pe-check ${objdump}
    $<TARGET_FILE:${target}> ${ARG_DEF})
  set_tests_properties(${name} PROPERTIES LABELS win-unit)
endfunction()

# dirlink_xmllint_check(NAME file...)
# The build target NAME (part of every build) has xmllint --noout read the files, and fails on one that is not
# well-formed; it runs again when one of them changes.
function(dirlink_xmllint_check name)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp)
  add_custom_command(OUTPUT ${stamp} COMMAND xmllint --noout ${ARGN} COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ARGN} VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()

# dirlink_msi_package(NAME OUTPUT file.msi SOURCE file.wxs|FROM package [ARCH x64|x86] [PROGRAM_FILES]
#                     [COPIES variable=target ...] [DEFINES name=value ...] [TABLES file.idt ...]
#                     [QUERIES statement ...] [WORKING_DIRECTORY dir] [DEPENDS file-or-target ...]
#                     [STAGE name=file ...] [PREPARE command ...] [KEY name])
# The build target NAME (part of every build) has wixl make the test package OUTPUT from SOURCE: the preset's
# architecture unless ARCH is given, -D ProgramFiles=ProgramFiles(64)Folder with PROGRAM_FILES, each DEFINES
# entry as -D. Each COPIES module is copied by ${DIRLINK_PACKAGE_COPY} to package_copies/<OUTPUT's stem>/ and
# handed to wixl as -D variable=<that path>; each STAGE file (a path or $<TARGET_FILE:target>, a dependency
# either way) is copied as it is to <name> in the working directory, and PREPARE runs there before wixl (a step
# writing files the package reads); then msibuild imports each TABLES file and runs each QUERIES statement.
# FROM, in place of SOURCE, starts from a copy of another package target's file instead of wixl (a package
# with more rows or queries). wixl reads the package's files by relative path only: from WORKING_DIRECTORY, by
# default the program folder when there are copies and the source folder otherwise.
# A test naming the package in its PACKAGES (dirlink_win_test) depends on it and, when DEFINES gives ProductCode,
# is compiled with <KEY>_PRODUCT_CODE (a wide string); KEY is NAME upper-cased unless given. Tests find the
# package in their program folder: a path of the clone in a definition would keep the compiler cache from
# serving another clone their units.
# This is the tree's one place that calls wixl (scripts/check-deps refuses a wixl command elsewhere).
function(dirlink_msi_package name)
  cmake_parse_arguments(ARG "PROGRAM_FILES" "OUTPUT;SOURCE;FROM;ARCH;WORKING_DIRECTORY;KEY"
    "COPIES;DEFINES;TABLES;QUERIES;DEPENDS;STAGE;PREPARE" ${ARGN})
  find_program(WIXL wixl REQUIRED)
  if(NOT ARG_ARCH)
    if(DIRLINK_NATIVE_64)
      set(ARG_ARCH x64)
    else()
      set(ARG_ARCH x86)
    endif()
  endif()
  set(options -a ${ARG_ARCH})
  if(ARG_PROGRAM_FILES)
    if(ARG_ARCH STREQUAL "x64")
      list(APPEND options -D ProgramFiles=ProgramFiles64Folder)
    else()
      list(APPEND options -D ProgramFiles=ProgramFilesFolder)
    endif()
  endif()
  get_filename_component(stem ${ARG_OUTPUT} NAME_WE)
  set(commands)
  set(depends ${ARG_SOURCE} ${ARG_TABLES} ${ARG_DEPENDS})
  foreach(copy IN LISTS ARG_COPIES)
    string(REGEX REPLACE "=.*$" "" variable ${copy})
    string(REGEX REPLACE "^[^=]*=" "" module ${copy})
    set(path package_copies/${stem}/$<TARGET_FILE_NAME:${module}>)
    list(APPEND commands COMMAND ${DIRLINK_PACKAGE_COPY} $<TARGET_FILE:${module}> ${path})
    list(APPEND options -D ${variable}=${path})
    list(APPEND depends ${module})
  endforeach()
  foreach(define IN LISTS ARG_DEFINES)
    list(APPEND options -D ${define})
  endforeach()
  foreach(staged IN LISTS ARG_STAGE)
    string(REGEX REPLACE "=.*$" "" staged_name ${staged})
    string(REGEX REPLACE "^[^=]*=" "" staged_file ${staged})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${staged_file} ${staged_name})
    if(staged_file MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
      list(APPEND depends ${CMAKE_MATCH_1})
    else()
      list(APPEND depends ${staged_file})
    endif()
  endforeach()
  if(ARG_PREPARE)
    list(APPEND commands COMMAND ${ARG_PREPARE})
  endif()
  if(ARG_FROM)
    set(from_output $<TARGET_PROPERTY:${ARG_FROM},DIRLINK_MSI_OUTPUT>)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${from_output} ${ARG_OUTPUT})
    list(APPEND depends ${ARG_FROM} ${from_output})
  else()
    list(APPEND commands COMMAND ${WIXL} ${options} -o ${ARG_OUTPUT} ${ARG_SOURCE})
  endif()
  if(ARG_TABLES OR ARG_QUERIES)
    find_program(MSIBUILD msibuild REQUIRED)
  endif()
  foreach(table IN LISTS ARG_TABLES)
    list(APPEND commands COMMAND ${MSIBUILD} ${ARG_OUTPUT} -i ${table})
  endforeach()
  foreach(query IN LISTS ARG_QUERIES)
    list(APPEND commands COMMAND ${MSIBUILD} ${ARG_OUTPUT} -q ${query})
  endforeach()
  if(NOT ARG_WORKING_DIRECTORY)
    if(ARG_COPIES)
      set(ARG_WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    else()
      set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
  endif()
  add_custom_command(OUTPUT ${ARG_OUTPUT} ${commands} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
    DEPENDS ${depends} VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${ARG_OUTPUT})
  set(key ${ARG_KEY})
  if(NOT key)
    string(TOUPPER ${name} key)
  endif()
  set(definitions "")
  foreach(define IN LISTS ARG_DEFINES)
    if(define MATCHES "^ProductCode=(.*)$")
      list(APPEND definitions "${key}_PRODUCT_CODE=L\"${CMAKE_MATCH_1}\"")
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES DIRLINK_MSI_OUTPUT ${ARG_OUTPUT} DIRLINK_MSI_DEFINITIONS "${definitions}")
endfunction()

include(NativeCore)
include(NativeModule)
include(NativeExports)
