# Files carried inside a program: every file under a folder becomes a table of platform::EmbeddedFile
# (services/platform/embedded.h), generated at build time and rebuilt when a file changes.
#
# dirlink_embed_folder(TARGET [GZIP] FOLDER dir NAMESPACE ns FUNCTION name)
#   defines  std::span<const platform::EmbeddedFile> ns::name()  in a generated source added to TARGET;
#   paths are relative to dir, sorted. With GZIP each file is stored gzip-compressed.
set(DIRLINK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)

function(dirlink_embed_folder target)
  cmake_parse_arguments(ARG "GZIP" "FOLDER;NAMESPACE;FUNCTION" "" ${ARGN})
  set(gzip "")
  if(ARG_GZIP)
    find_program(DIRLINK_GZIP gzip REQUIRED)
    set(gzip ${DIRLINK_GZIP})
  endif()
  get_filename_component(folder ${ARG_FOLDER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${folder}/*)
  list(SORT files)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${ARG_FUNCTION}_embedded.cpp)
  string(REPLACE ";" "|" file_list "${files}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DBASE=${folder} -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION}
      -DGZIP=${gzip}
      -DFILES=${file_list} -P ${DIRLINK_EMBED_SCRIPT}
    DEPENDS ${files} ${DIRLINK_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_FOLDER} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
