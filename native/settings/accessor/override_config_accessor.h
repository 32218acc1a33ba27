// The override store: one XML file of settings, created with an empty root element when it is missing. The
// parts of a path name a chain of child elements below the root; a value is the reached element's text
// before its first child. A write makes the missing elements and saves the whole file through a replacing
// temporary file; when that save fails the tree is put back as it was, so the error is the whole outcome.
//
//   Settings::OverrideConfigAccessor store(L"C:\\ProgramData\\app\\override.xml", "config");
//   store.SetString("server/port", L"8080");
#pragma once

#include <string>

#include "settings/accessor/accessor.h"
#include "settings/xml/xml_file.h"

namespace Settings {

inline constexpr std::uint32_t kOverrideTagpathNotFoundCode = 0x278000B;

class OverrideConfigAccessor final : public Accessor {
 public:
  // Throws the error of creating (folder and file) or loading the file. An existing file's root element is
  // used whatever its name.
  OverrideConfigAccessor(const std::wstring& file_path, const std::string& root_name);

  void Enumerate(const std::string&, Core::Xml::TagProcessor&) override {}
  // 0x278000B over the lookup's error (0x23F0002 for a missing element).
  Common::Error GetString(const std::string& path, std::wstring& value) override;
  // 0x278000E for a path with an empty part (an element without a name); else the save's error.
  Common::Error SetString(const std::string& path, const std::wstring& value) override;

 private:
  Core::Xml::File file_;
};

}  // namespace Settings
