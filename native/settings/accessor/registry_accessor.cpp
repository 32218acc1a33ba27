/*
 * Splits a settings path into a key and a value name, then reads or writes that one value under
 * HKEY_LOCAL_MACHINE. Both accessors run the split first and return its error before the registry
 * is touched. No state is kept between calls.
 */
#include "settings/accessor/registry_accessor.h"

#include <windows.h>

#include "common/registry/helpers.h"
#include "common/text.h"
#include "settings/xml/xml_accessor.h"
#include "settings_messages/message_keys.h"

namespace Settings {

Common::Error Detail::ParseRegistryFormat(const std::string& path, std::wstring& key,
                                          std::wstring& value_name) {
  const std::size_t last = path.rfind('/');
  // One test covers a path without a slash, a lone leading slash and a trailing one: in "a/b/"
  // last is 3 and last + 1 equals the size 4, so the value name would be empty.
  if (last == std::string::npos || last == 0 || last + 1 == path.size()) {
    return Core::Xml::detail::MakeTextError(
        COMMON_ERROR_SITE_AT("dezudororo/common/settings/accessor/registry_accessor",
                             "Settings::Detail::ParseRegistryFormat", 48),
        kTagpathWrongCode, Msg::TagpathWrong, path);
  }
  Common::WideString wide_key, wide_name;
  Common::DecodeUtf8(wide_key, path.data(), last);
  Common::DecodeUtf8(wide_name, path.data() + last + 1, path.size() - last - 1);
  for (wchar_t& c : wide_key) {
    if (c == L'/') c = L'\\';
  }
  key = std::move(wide_key);
  value_name = std::move(wide_name);
  return Common::Error();
}

Common::Error RegistryAccessor::GetString(const std::string& path, std::wstring& value) {
  std::wstring key, name;
  if (Common::Error error = Detail::ParseRegistryFormat(path, key, name)) return error;
  return Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, value, false);
}

Common::Error RegistryAccessor::SetString(const std::string& path, const std::wstring& value) {
  std::wstring key, name;
  if (Common::Error error = Detail::ParseRegistryFormat(path, key, name)) return error;
  return Common::WriteRegValue(HKEY_LOCAL_MACHINE, key, name, Common::RegValueData(value), false);
}

}  // namespace Settings
