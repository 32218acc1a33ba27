# The module helpers of the native core, for every native module and test program: the module's identifier and
# built-in catalogue (dirlink_core_module), a catalogue's fixed layout (dirlink_catalogue_layout), the translated
# catalogues of its archive (dirlink_message_catalogues) and the DLL's entry point (dirlink_module_startup).
# Included at the top, before native/, so that every folder sees the paths below; a helper names the targets it
# links, which CMake finds when it generates the build, so the folders may be added in any order.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(DIRLINK_PLATFORM_TAG vsa64)
else()
  set(DIRLINK_PLATFORM_TAG vs)
endif()
set(DIRLINK_BUILD_NUMBER 41198 CACHE STRING "Build number in the module identifiers of the native deliverables")
# The product version the uninstaller shows and the installer packages carry.
set(DIRLINK_PRODUCT_VERSION 18.1.${DIRLINK_BUILD_NUMBER} CACHE STRING "Product version of the native deliverables")
set(DIRLINK_CORE_MESSAGES ${PROJECT_SOURCE_DIR}/native/core/common/messages.txt)
set(DIRLINK_CATALOGUE_SCRIPT ${PROJECT_SOURCE_DIR}/native/core/catalogue.cmake)
set(DIRLINK_CATALOGUE_FILE_SCRIPT ${PROJECT_SOURCE_DIR}/native/core/catalogue_file.py)

# dirlink_core_module(TARGET NAME name [ENGLISH_ONLY])
#   Links the core into TARGET and gives the module its identifier "<name>_<platform tag>_s_<build number>"
#   and the core's messages as its built-in catalogue. Its texts follow the process language from the
#   translated catalogues "<name>.msg" of its archive (dirlink_message_catalogues writes them); without them the
#   built-in English texts apply. ENGLISH_ONLY: the module keeps the built-in English texts, looks for no
#   catalogue and follows no language. A module with messages of its own carries a catalogue target
#   (dirlink_native_catalogue) through dirlink_module_catalogue (cmake/NativeModule.cmake).
function(dirlink_core_module target)
  cmake_parse_arguments(ARG "ENGLISH_ONLY" "NAME" "" ${ARGN})
  set(translated true)
  if(ARG_ENGLISH_ONLY)
    set(translated false)
  endif()
  dirlink_module_image(${target} NAME ${ARG_NAME} CATALOGUE ${ARG_NAME} MESSAGES "" PLACED 0 IDENTIFIER 5046
    CODE_FIELD false TRANSLATED ${translated} NAMESPACE "")
endfunction()

# dirlink_module_image(TARGET NAME name CATALOGUE file MESSAGES lists PLACED 0|1 IDENTIFIER n CODE_FIELD bool
#                      TRANSLATED bool NAMESPACE ns [KEYS])
#   The module's image, the internal step of dirlink_core_module and dirlink_module_catalogue: each value a
#   string or a generator expression (dirlink_module_catalogue's, read from its catalogue target); MESSAGES one
#   argument holding the list of message lists (the core's first unless PLACED: the lists place the core's
#   messages themselves, and lookups of the core's keys go to the entries they give them); IDENTIFIER the stamp
#   of its catalogues; CODE_FIELD: its plain and text records answer the field "code" (field list
#   "code,$module"); NAMESPACE: the keys ns::<name> in "<TARGET>_messages/message_keys.h", made with KEYS.
function(dirlink_module_image target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "KEYS"
    "NAME;CATALOGUE;MESSAGES;PLACED;IDENTIFIER;CODE_FIELD;TRANSLATED;NAMESPACE" "")
  set(core ${DIRLINK_CORE_MESSAGES})
  set(messages "${ARG_MESSAGES}")
  # The lists: the core's messages (unless PLACED) and then the MESSAGES lists, as one "|"-separated argument
  # and as a list.
  set(list_arg "$<$<NOT:${ARG_PLACED}>:${core}$<$<BOOL:${messages}>:|>>$<JOIN:${messages},|>")
  set(lists "$<$<NOT:${ARG_PLACED}>:${core}>" "${messages}")
  set(module ${CMAKE_CURRENT_BINARY_DIR}/${target}_module.cpp)
  add_custom_command(OUTPUT ${module}
    COMMAND ${CMAKE_COMMAND} -DMODE=image "-DLISTS=${list_arg}"
            -DMODULE=${ARG_NAME}_${DIRLINK_PLATFORM_TAG}_s_${DIRLINK_BUILD_NUMBER} "-DCATALOGUE=${ARG_CATALOGUE}"
            "-DSTAMP=${ARG_IDENTIFIER}" "-DCODE_FIELD=${ARG_CODE_FIELD}" -DTRANSLATED=${ARG_TRANSLATED}
            "$<${ARG_PLACED}:-DCORE=${core}>" -DOUT=${module}
            -P ${DIRLINK_CATALOGUE_SCRIPT}
    DEPENDS ${messages} ${core} ${DIRLINK_CATALOGUE_SCRIPT} VERBATIM COMMAND_EXPAND_LISTS)
  target_sources(${target} PRIVATE ${module})
  set_target_properties(${target} PROPERTIES DIRLINK_MESSAGE_LISTS "${lists}"
    DIRLINK_CATALOGUE "${ARG_CATALOGUE}.msg" DIRLINK_CATALOGUE_STAMP "${ARG_IDENTIFIER}")
  if(ARG_KEYS)
    file(STRINGS ${core} core_lines REGEX "^[A-Za-z_]")
    list(LENGTH core_lines core_count)
    set(keys ${CMAKE_CURRENT_BINARY_DIR}/${target}_messages/message_keys.h)
    add_custom_command(OUTPUT ${keys}
      COMMAND ${CMAKE_COMMAND} -DMODE=keys "-DLISTS=${list_arg}" "-DSKIP=$<IF:${ARG_PLACED},0,${core_count}>"
              "-DNAMESPACE=${ARG_NAMESPACE}" -DOUT=${keys} -P ${DIRLINK_CATALOGUE_SCRIPT}
      DEPENDS ${lists} ${DIRLINK_CATALOGUE_SCRIPT} VERBATIM)
    target_sources(${target} PRIVATE ${keys})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_messages)
  endif()
  # The Windows presets build the whole core; Linux builds its portable parts, for the fuzz targets.
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    target_link_libraries(${target} PRIVATE native_core)
  else()
    target_link_libraries(${target} PRIVATE native_core_portable)
  endif()
endfunction()

# dirlink_catalogue_layout(OUT file PREFIX name [OWN list.txt] [BASE n] [TOTAL n] [PLACED] [KEYS ns DIR dir])
#   Writes OUT (at configure time, only when it changes): the messages a module's catalogue adds to the core's
#   at fixed entries. The OWN list's messages follow the core's; a line "#@ N" in it puts the next message at
#   entry N. Empty entries "<PREFIX><N>" fill the gaps and the end up to TOTAL entries in all. The core's first
#   message is entry BASE (0 unless given). A fixed entry the messages before it already take (TOTAL counts as
#   one) stops the configuration. KEYS: the keys of the module's messages as ns::<name> in
#   DIR/message_keys.h, for libraries built before the module that gives them their texts.
#   PLACED: OUT is the whole catalogue, numbered from its first entry 2, for dirlink_core_module PLACED. The OWN
#   list may name core messages, which then stand at that entry with the text given there; the other core
#   messages take the entries the list leaves free, in their order, and the empty entries what is left. KEYS
#   then gives keys for every message of OUT, the placed core messages included.
function(dirlink_catalogue_layout)
  cmake_parse_arguments(ARG "PLACED" "OUT;PREFIX;OWN;BASE;TOTAL;KEYS;DIR" "" ${ARGN})
  if(NOT ARG_BASE)
    set(ARG_BASE 0)
  endif()
  file(STRINGS ${DIRLINK_CORE_MESSAGES} core_lines REGEX "^[A-Za-z_]")
  list(LENGTH core_lines core_count)
  math(EXPR entry "${core_count} + ${ARG_BASE}")
  set(first ${entry})
  set(core_names "")
  if(ARG_PLACED)
    set(entry 2)
    set(first 2)
    foreach(line IN LISTS core_lines)
      string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${line}")
      list(APPEND core_names ${name})
    endforeach()
  endif()
  set(own_lines "")
  set(text "# Generated; do not edit.\n")
  if(ARG_OWN)
    get_filename_component(ARG_OWN ${ARG_OWN} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${ARG_OWN} own_lines ENCODING UTF-8)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_OWN})
  endif()
  if(ARG_TOTAL)
    list(APPEND own_lines "#@ ${ARG_TOTAL}")
  endif()
  # Each entry's line in slot_<entry>; the entries left free in free_entries.
  set(free_entries "")
  set(placed "")
  foreach(line IN LISTS own_lines)
    if(line MATCHES "^#@ ([0-9]+)$")
      set(fixed ${CMAKE_MATCH_1})
      if(entry GREATER fixed)
        message(FATAL_ERROR "${ARG_OUT}: entry ${fixed} is taken (the core has ${core_count} messages)")
      endif()
      while(entry LESS fixed)
        set(slot_${entry} "")
        list(APPEND free_entries ${entry})
        math(EXPR entry "${entry} + 1")
      endwhile()
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
      if(CMAKE_MATCH_1 IN_LIST core_names)
        list(APPEND placed ${CMAKE_MATCH_1})
      endif()
      set(slot_${entry} "${line}")
      math(EXPR entry "${entry} + 1")
    endif()
  endforeach()
  if(ARG_PLACED)
    foreach(line IN LISTS core_lines)
      string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${line}")
      if(name IN_LIST placed)
        continue()
      endif()
      if(NOT free_entries)
        message(FATAL_ERROR "${ARG_OUT}: no free entry is left for the core message ${name}")
      endif()
      list(POP_FRONT free_entries slot)
      set(slot_${slot} "${line}")
    endforeach()
  endif()
  set(n ${first})
  while(n LESS entry)
    if("${slot_${n}}" STREQUAL "")
      string(APPEND text "${ARG_PREFIX}${n} \"\"\n")
    else()
      string(APPEND text "${slot_${n}}\n")
    endif()
    math(EXPR n "${n} + 1")
  endwhile()
  set(old "")
  if(EXISTS ${ARG_OUT})
    file(READ ${ARG_OUT} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${ARG_OUT} "${text}")
  endif()
  if(ARG_KEYS)
    set(key_lists "${DIRLINK_CORE_MESSAGES}|${ARG_OUT}")
    set(skip ${core_count})
    if(ARG_PLACED)
      set(key_lists ${ARG_OUT})
      set(skip 0)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -DMODE=keys "-DLISTS=${key_lists}"
                            -DSKIP=${skip} -DNAMESPACE=${ARG_KEYS} -DOUT=${ARG_DIR}/message_keys.h
                            -P ${DIRLINK_CATALOGUE_SCRIPT}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()

# dirlink_message_catalogues(TARGET OUT dir [TRANSLATIONS lang=source.txt ...] [ENGLISH_ROOT] [CATALOGUE target])
#   Writes the archive contents of TARGET's catalogues into dir: an empty "<file>.msg" at the root (English is
#   the built-in image), "<lang>/<file>.msg" from each translation source, and "locales" ("en,<lang>,...").
#   ENGLISH_ROOT: the root "<file>.msg" holds the English catalogue, and without translations nothing else is
#   written. CATALOGUE: the translations and ENGLISH_ROOT of that dirlink_native_catalogue target, read when the
#   build is generated. Depend on dir/stamp.
function(dirlink_message_catalogues target)
  cmake_parse_arguments(ARG "ENGLISH_ROOT" "OUT;CATALOGUE" "TRANSLATIONS" ${ARGN})
  get_target_property(lists ${target} DIRLINK_MESSAGE_LISTS)
  get_target_property(catalogue ${target} DIRLINK_CATALOGUE)
  get_target_property(stamp ${target} DIRLINK_CATALOGUE_STAMP)
  set(args --stamp ${stamp})
  set(sources "")
  if(ARG_CATALOGUE)
    # "--translation lang=source" for each translation: the arguments join with ";" (one list, expanded).
    set(translations "$<TARGET_PROPERTY:${ARG_CATALOGUE},DIRLINK_CATALOGUE_TRANSLATIONS>")
    set(option "--translation$<SEMICOLON>")
    list(APPEND args "$<$<BOOL:${translations}>:${option}$<JOIN:${translations},$<SEMICOLON>${option}>>"
      "$<$<BOOL:$<TARGET_PROPERTY:${ARG_CATALOGUE},DIRLINK_CATALOGUE_ENGLISH_ROOT>>:--english-root>")
    set(sources "$<TARGET_PROPERTY:${ARG_CATALOGUE},DIRLINK_CATALOGUE_TRANSLATION_FILES>")
  endif()
  if(ARG_ENGLISH_ROOT)
    list(APPEND args --english-root)
  endif()
  foreach(translation IN LISTS ARG_TRANSLATIONS)
    string(REPLACE "=" ";" parts ${translation})
    list(GET parts 0 language)
    list(GET parts 1 source)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --translation ${language}=${source})
    list(APPEND sources ${source})
  endforeach()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(OUTPUT ${ARG_OUT}/stamp
    COMMAND Python3::Interpreter ${DIRLINK_CATALOGUE_FILE_SCRIPT} --out ${ARG_OUT} --name ${catalogue} ${args}
            ${lists}
    COMMAND ${CMAKE_COMMAND} -E touch ${ARG_OUT}/stamp
    DEPENDS ${lists} ${sources} ${DIRLINK_CATALOGUE_FILE_SCRIPT} VERBATIM COMMAND_EXPAND_LISTS)
endfunction()

# dirlink_module_startup(TARGET ENTRY name): the DLL's entry point is its extern "C" WINAPI function name, which
# calls Common::Startup::ModuleEntry (common/module_startup.h).
function(dirlink_module_startup target)
  cmake_parse_arguments(ARG "" "ENTRY" "" ${ARGN})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(${target} PRIVATE -Wl,--entry=${ARG_ENTRY})
  else()
    target_link_options(${target} PRIVATE -Wl,--entry=_${ARG_ENTRY}@12)
  endif()
endfunction()
