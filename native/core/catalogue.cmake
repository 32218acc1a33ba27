# Generates the message keys and the built-in catalogue image of a module from message lists (cmake -P).
#   -DMODE=keys  -DLISTS=a.txt|b.txt -DSKIP=n -DNAMESPACE=ns -DOUT=file.h
#       constants ns::<name> = key for the messages of the lists after the first SKIP ones
#   -DMODE=image -DLISTS=a.txt|b.txt -DMODULE=id -DCATALOGUE=name [-DSTAMP=n] [-DCORE=core.txt] -DOUT=file.cpp
#       the image of all messages of the lists, the module identifier and the name of its catalogue files; STAMP
#       the catalogue identifier in place of the core's stamp; -DCODE_FIELD=true: the module's records answer
#       the field "code"; CORE: the lists place the core's messages (dirlink_catalogue_layout PLACED), and the
#       image maps the core's keys to the entries where they stand; -DTRANSLATED=false: the module keeps its
#       built-in English texts and looks for no catalogue
# A list holds one message a line: a name, "narrow" for an 8-bit text, and the text as a C string literal; "#"
# starts a comment line. catalogue_file.py writes the translated catalogue files from the same lists.
cmake_policy(VERSION 3.25)
string(REPLACE "|" ";" lists "${LISTS}")

# The names, texts and 8-bit marks of the messages of the files, in order.
function(read_messages files names_var texts_var narrow_var)
  set(names "")
  set(texts "")
  set(narrow "")
  foreach(list_file IN LISTS files)
    file(STRINGS ${list_file} lines ENCODING UTF-8)
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*(#|$)")
        continue()
      endif()
      if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+(narrow[ \t]+)?(\".*\")[ \t]*$")
        message(FATAL_ERROR "${list_file}: not a message line: ${line}")
      endif()
      if(CMAKE_MATCH_1 IN_LIST names)
        message(FATAL_ERROR "${list_file}: message ${CMAKE_MATCH_1} listed twice")
      endif()
      list(APPEND names ${CMAKE_MATCH_1})
      list(APPEND texts "${CMAKE_MATCH_3}")
      if(CMAKE_MATCH_2)
        list(APPEND narrow 1)
      else()
        list(APPEND narrow 0)
      endif()
    endforeach()
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
  set(${texts_var} "${texts}" PARENT_SCOPE)
  set(${narrow_var} "${narrow}" PARENT_SCOPE)
endfunction()

read_messages("${lists}" names texts narrow)
list(LENGTH names count)
if(NOT STAMP)
  set(STAMP Common::kCatalogueStamp)
endif()
if(NOT CODE_FIELD)
  set(CODE_FIELD false)
endif()
if(NOT DEFINED TRANSLATED)
  set(TRANSLATED true)
endif()

if(MODE STREQUAL "keys")
  set(out "// Generated from the message lists; do not edit.\n#pragma once\n\n#include <cstdint>\n\nnamespace ${NAMESPACE} {\n")
  set(index 0)
  foreach(name IN LISTS names)
    if(index GREATER_EQUAL SKIP)
      math(EXPR key "8 + 4 * ${index}")
      string(APPEND out "inline constexpr std::uint32_t ${name} = ${key};\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND out "}  // namespace ${NAMESPACE}\n")
elseif(MODE STREQUAL "image")
  set(members "")
  set(offsets "")
  set(values "")
  set(index 0)
  foreach(text IN LISTS texts)
    list(GET narrow ${index} is_narrow)
    if(is_narrow)
      # Zero-padded to an even length that ends in a zero 16-bit unit, as the catalogue check wants.
      string(APPEND members "  char t${index}[(sizeof(${text}) + 2) & ~std::size_t{1}];\n")
      string(APPEND values "    ${text},\n")
    else()
      string(APPEND members "  Common::WideChar t${index}[sizeof(DIRLINK_WIDE(${text})) / sizeof(Common::WideChar)];\n")
      string(APPEND values "    DIRLINK_WIDE(${text}),\n")
    endif()
    string(APPEND offsets "     offsetof(Image, t${index}) - (offsetof(Image, entries) + 4 * ${index}),\n")
    math(EXPR index "${index} + 1")
  endforeach()
  # The entry key of each core message, in the core's key order; none when the core's messages lead the lists.
  set(core_keys "0")
  set(core_count 0)
  if(CORE)
    read_messages("${CORE}" core_names core_texts core_narrow)
    set(core_keys "")
    foreach(name IN LISTS core_names)
      list(FIND names ${name} at)
      if(at LESS 0)
        message(FATAL_ERROR "${OUT}: the core message ${name} has no entry")
      endif()
      math(EXPR key "8 + 4 * ${at}")
      string(APPEND core_keys "${key}, ")
      math(EXPR core_count "${core_count} + 1")
    endforeach()
  endif()
  set(out "// Generated from the message lists; do not edit.
#include <cstddef>
#include <cstdint>

#include \"common/catalogue.h\"
#include \"common/messages.h\"

#ifdef _WIN32
#define DIRLINK_WIDE(text) L##text
#else
#define DIRLINK_WIDE(text) u##text
#endif

namespace {

struct Image {
  std::uint32_t size;
  std::uint32_t stamp;
  std::uint32_t entries[${count}];
${members}};

constexpr Image kImage = {
    sizeof(Image),
    ${STAMP},
    {
${offsets}    },
${values}};

}  // namespace

namespace Common::detail {

const unsigned char* BuiltInCatalogue() noexcept { return reinterpret_cast<const unsigned char*>(&kImage); }

extern const bool kRecordCodeField = ${CODE_FIELD};
extern const bool kTranslatedModule = ${TRANSLATED};
extern const char kModuleIdentifier[] = \"${MODULE}\";
extern const char kCatalogueFileName[] = \"${CATALOGUE}.msg\";
extern const std::uint32_t kCoreKeyCount = ${core_count};
extern const std::uint32_t kCoreKeys[] = {${core_keys}};

}  // namespace Common::detail
")
else()
  message(FATAL_ERROR "MODE must be keys or image")
endif()

# Rewritten only when changed, so that the sources that include it are not rebuilt for nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE ${OUT} "${out}")
