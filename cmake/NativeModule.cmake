# The module set-up of the native deliverables and test modules in one call each: the core module (identifier
# and built-in catalogue), the DLL entry, the appended catalogue archive and the export check.
#
# dirlink_native_catalogue(TARGET [FILE name] [MESSAGES list...] [NAMESPACE ns] [IDENTIFIER n] [CODE_FIELD]
#                          [PLACED] [ENGLISH_ONLY] [FROM catalogue | MESSAGES_OF catalogue]
#                          [TRANSLATIONS lang=file...] [ENGLISH_ROOT] [KEYS_DIR dir])
#   An INTERFACE target holding a catalogue's settings, for every module that carries it (the deliverable and
#   its test modules), wherever they are declared: its file "<FILE>.msg" (without FILE, each module's own name),
#   the core's messages then those of the MESSAGES lists, their keys as ns::<name>, IDENTIFIER in place of the
#   core's stamp (5046), CODE_FIELD: the modules' plain and text records answer the field "code". KEYS_DIR: the folder of its generated message keys,
#   an include folder of the target's users. PLACED: the lists place the core's messages themselves
#   (dirlink_catalogue_layout PLACED). ENGLISH_ONLY: its modules keep the built-in English texts and look for
#   no catalogue. FROM: the messages, namespace, identifier, code field and placing of that catalogue target
#   (declared anywhere), with translations of this one's own. MESSAGES_OF: the message lists alone of that
#   catalogue target (one that gives its own), with this one's other settings.
#
# dirlink_module_catalogue(TARGET CATALOGUE catalogue_target NAME module_name [ARCHIVE [APPENDER script]]
#                          [STRINGS file|module] [ADD_TO_ARCHIVE script [argument...]])
#   TARGET's core module under its own name with that catalogue, whose settings are read when the build is
#   generated (it may be declared before or after TARGET, in any folder); ARCHIVE appends the catalogue archive to
#   the linked file (STRINGS: the module's string table, as the archive's "resource.xml": a file, or a module
#   target, declared anywhere, whose string table this one carries too; ADD_TO_ARCHIVE: a script run on the
#   archive's folder then, the folder its first argument and the arguments given after it; APPENDER: the script
#   that appends the folder to the file, run as "script folder file", by default native/core/append_archive.py).
#   The string table's path is the target's property DIRLINK_STRINGS.
#
# dirlink_native_deliverable(NAME SHARED|PROGRAM SOURCES ... [DEPS ...] [DEF file.def] [ENTRY name] [UNICODE]
#                            [MODULE name | NO_MODULE] [ENGLISH_ONLY]
#                            [CATALOGUE catalogue_target [ARCHIVE] [STRINGS file|module]
#                             [ADD_TO_ARCHIVE script [argument...]]]
#                            [LOADS target...])
#   A DLL exporting exactly the names of DEF (held to them and to system DLLs by the test "<NAME>_pe"; ENTRY
#   its entry point) or a program (UNICODE: wmain); its core module is named MODULE (NAME unless given), with
#   the catalogue of CATALOGUE or else the core's messages alone (NO_MODULE: a library without the core;
#   ENGLISH_ONLY: the built-in English texts, no catalogue looked for). LOADS: the libraries it binds by name, built
#   with it.

function(dirlink_native_catalogue target)
  cmake_parse_arguments(ARG "CODE_FIELD;PLACED;ENGLISH_ROOT;ENGLISH_ONLY"
                        "FILE;NAMESPACE;IDENTIFIER;KEYS_DIR;FROM;MESSAGES_OF"
                        "MESSAGES;TRANSLATIONS"
                        ${ARGN})
  add_library(${target} INTERFACE)
  set(translations "")
  set(translation_files "")
  foreach(translation IN LISTS ARG_TRANSLATIONS)
    string(REPLACE "=" ";" parts ${translation})
    list(GET parts 0 language)
    list(GET parts 1 source)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND translations ${language}=${source})
    list(APPEND translation_files ${source})
  endforeach()
  set(messages "")
  foreach(list_file IN LISTS ARG_MESSAGES)
    get_filename_component(list_file ${list_file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND messages ${list_file})
  endforeach()
  set_target_properties(${target} PROPERTIES DIRLINK_CATALOGUE_FILE "${ARG_FILE}"
    DIRLINK_CATALOGUE_MESSAGES "${messages}" DIRLINK_CATALOGUE_NAMESPACE "${ARG_NAMESPACE}"
    DIRLINK_CATALOGUE_IDENTIFIER "${ARG_IDENTIFIER}" DIRLINK_CATALOGUE_CODE_FIELD "${ARG_CODE_FIELD}"
    DIRLINK_CATALOGUE_PLACED "${ARG_PLACED}" DIRLINK_CATALOGUE_ENGLISH_ONLY "${ARG_ENGLISH_ONLY}"
    DIRLINK_CATALOGUE_TRANSLATIONS "${translations}" DIRLINK_CATALOGUE_TRANSLATION_FILES "${translation_files}"
    DIRLINK_CATALOGUE_ENGLISH_ROOT "${ARG_ENGLISH_ROOT}")
  # The catalogue whose messages it carries: FROM's, else its own.
  if(NOT ARG_FROM)
    set(ARG_FROM ${target})
  endif()
  if(NOT ARG_MESSAGES_OF)
    set(ARG_MESSAGES_OF ${ARG_FROM})
  endif()
  set_target_properties(${target} PROPERTIES DIRLINK_CATALOGUE_FROM ${ARG_FROM}
    DIRLINK_CATALOGUE_MESSAGES_OF ${ARG_MESSAGES_OF})
  if(ARG_KEYS_DIR)
    target_include_directories(${target} INTERFACE ${ARG_KEYS_DIR})
  endif()
endfunction()

function(dirlink_module_catalogue target)
  cmake_parse_arguments(ARG "ARCHIVE" "CATALOGUE;NAME;STRINGS;APPENDER" "ADD_TO_ARCHIVE" ${ARGN})
  # The catalogue's settings as generator expressions, so that it may be declared after its modules; its
  # messages and their settings are those of the catalogue it names (FROM), its lists those of MESSAGES_OF.
  set(FILE "$<TARGET_PROPERTY:${ARG_CATALOGUE},DIRLINK_CATALOGUE_FILE>")
  set(from "$<TARGET_PROPERTY:${ARG_CATALOGUE},DIRLINK_CATALOGUE_FROM>")
  foreach(field MESSAGES NAMESPACE IDENTIFIER CODE_FIELD PLACED)
    set(${field} "$<TARGET_PROPERTY:${from},DIRLINK_CATALOGUE_${field}>")
  endforeach()
  set(messages_of "$<TARGET_PROPERTY:${ARG_CATALOGUE},DIRLINK_CATALOGUE_MESSAGES_OF>")
  set(MESSAGES "$<TARGET_PROPERTY:${messages_of},DIRLINK_CATALOGUE_MESSAGES>")
  set(english_only "$<BOOL:$<TARGET_PROPERTY:${ARG_CATALOGUE},DIRLINK_CATALOGUE_ENGLISH_ONLY>>")
  dirlink_module_image(${target} NAME ${ARG_NAME} CATALOGUE "$<IF:$<BOOL:${FILE}>,${FILE},${ARG_NAME}>"
    MESSAGES "${MESSAGES}" PLACED "$<BOOL:${PLACED}>" NAMESPACE "${NAMESPACE}"
    IDENTIFIER "$<IF:$<BOOL:${IDENTIFIER}>,${IDENTIFIER},5046>" CODE_FIELD "$<IF:$<BOOL:${CODE_FIELD}>,true,false>"
    TRANSLATED "$<IF:${english_only},false,true>" KEYS)
  if(NOT ARG_ARCHIVE)
    return()
  endif()
  set(catalogues ${CMAKE_CURRENT_BINARY_DIR}/${target}_catalogues)
  dirlink_message_catalogues(${target} OUT ${catalogues} CATALOGUE ${ARG_CATALOGUE})
  add_custom_target(${target}_catalogues DEPENDS ${catalogues}/stamp)
  add_dependencies(${target} ${target}_catalogues)
  # A changed catalogue links the module again, which appends the new archive.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${catalogues}/stamp)
  if(ARG_STRINGS)
    # A name without a slash is a module target: its string table, read when the build is generated.
    if(NOT ARG_STRINGS MATCHES "/")
      set(ARG_STRINGS "$<TARGET_PROPERTY:${ARG_STRINGS},DIRLINK_STRINGS>")
    endif()
    set_target_properties(${target} PROPERTIES DIRLINK_STRINGS "${ARG_STRINGS}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_STRINGS})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${ARG_STRINGS} ${catalogues}/resource.xml VERBATIM)
  endif()
  if(ARG_ADD_TO_ARCHIVE)
    list(POP_FRONT ARG_ADD_TO_ARCHIVE script)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND Python3::Interpreter ${script} ${catalogues} ${ARG_ADD_TO_ARCHIVE} VERBATIM)
  endif()
  # The folder as one ZIP archive at the end of the file.
  if(NOT ARG_APPENDER)
    set(ARG_APPENDER ${PROJECT_SOURCE_DIR}/native/core/append_archive.py)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${ARG_APPENDER} ${catalogues} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

function(dirlink_native_deliverable name kind)
  cmake_parse_arguments(ARG "UNICODE;ARCHIVE;NO_MODULE;ENGLISH_ONLY" "DEF;ENTRY;MODULE;CATALOGUE;STRINGS"
                        "SOURCES;DEPS;LOADS;ADD_TO_ARCHIVE" ${ARGN})
  if(NOT ARG_MODULE)
    set(ARG_MODULE ${name})
  endif()
  if(kind STREQUAL "SHARED")
    get_filename_component(def ${ARG_DEF} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    dirlink_native_library(${name} SHARED DEF ${def} SOURCES ${ARG_SOURCES} PRIVATE_DEPS ${ARG_DEPS})
    if(ARG_ENTRY)
      dirlink_module_startup(${name} ENTRY ${ARG_ENTRY})
    endif()
  elseif(kind STREQUAL "PROGRAM")
    dirlink_native_program(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
    if(ARG_UNICODE)
      target_link_options(${name} PRIVATE -municode)
    endif()
  else()
    message(FATAL_ERROR "dirlink_native_deliverable(${name}): SHARED or PROGRAM, not ${kind}")
  endif()
  if(ARG_CATALOGUE)
    set(extra "")
    if(ARG_ARCHIVE)
      list(APPEND extra ARCHIVE)
    endif()
    if(ARG_STRINGS)
      list(APPEND extra STRINGS ${ARG_STRINGS})
    endif()
    if(ARG_ADD_TO_ARCHIVE)
      list(APPEND extra ADD_TO_ARCHIVE ${ARG_ADD_TO_ARCHIVE})
    endif()
    dirlink_module_catalogue(${name} CATALOGUE ${ARG_CATALOGUE} NAME ${ARG_MODULE} ${extra})
  elseif(NOT ARG_NO_MODULE)
    set(english "")
    if(ARG_ENGLISH_ONLY)
      set(english ENGLISH_ONLY)
    endif()
    dirlink_core_module(${name} NAME ${ARG_MODULE} ${english})
  endif()
  if(ARG_LOADS)
    add_dependencies(${name} ${ARG_LOADS})
  endif()
  if(kind STREQUAL "SHARED")
    dirlink_pe_check(${name}_pe ${name} DEF ${def})
  endif()
endfunction()
