// The XML string tables behind the table functions of resource_api.h: every document a table loaded, kept until
// it is closed, and the process's language generation that makes tables stale after a switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/resource/resource_api.h"
#include "common/sync.h"
#include "common/xml_parser.h"

namespace ResourceApi {

// Raised by every language event once the first table of the process is open.
extern std::atomic<std::uint32_t> LanguageGeneration;
void BumpLanguageGeneration();

struct XmlHandle : Common::NonCopyable {
  XmlHandle(ModuleHandle* table_module, std::string table_name);

  // The document of the current generation, loaded when the generation moved on; null when that load found
  // none.
  const xml_parser::tag* CurrentDocument();
  // The table's file in the preferred language, parsed; null when it is missing or no whole document.
  std::unique_ptr<xml_parser::tag> LoadDocument();
  const wchar_t* FindString(const char* id);
  const wchar_t* FindCommonString(const char* id);

  std::vector<std::unique_ptr<xml_parser::tag>> documents;
  std::string name;
  ModuleHandle* module;
  std::uint32_t generation;
  Common::Mutex lock;
};

}  // namespace ResourceApi
