// The registry store: a settings path a/b/c names the value c of the key a\b below HKEY_LOCAL_MACHINE, read
// and written as text in the 64-bit view.
//
//   std::wstring key, name;
//   Settings::Detail::ParseRegistryFormat("Software/Quenlor/Dir", key, name);
//   // key L"Software\\Quenlor", name L"Dir"
#pragma once

#include <string>

#include "settings/accessor/accessor.h"

namespace Settings {

namespace Detail {
// Splits at every "/" (empty parts kept): the key path is all parts but the last joined by "\", the value
// name the last. An empty key path or value name gives 0x278000E "Tagpath '<path>' is wrong.".
Common::Error ParseRegistryFormat(const std::string& path, std::wstring& key, std::wstring& value_name);
}  // namespace Detail

class RegistryAccessor final : public Accessor {
 public:
  void Enumerate(const std::string&, Core::Xml::TagProcessor&) override {}
  // The registry library's error for a missing key or value, 0xBE0083 for a value that is not text.
  Common::Error GetString(const std::string& path, std::wstring& value) override;
  // Creates the missing keys and writes a REG_SZ value.
  Common::Error SetString(const std::string& path, const std::wstring& value) override;
};

}  // namespace Settings
