/*
 * Turns a slash-separated path into a registry key and value name and passes the read or write to
 * the registry helpers, below HKEY_LOCAL_MACHINE. The accessor holds no state, so a call depends
 * on nothing but its arguments and the registry.
 */
#include "dezudororo/common/settings/accessor/registry_accessor.h"

#include <windows.h>

#include "common/registry/helpers.h"
#include "common/text.h"
#include "common/text_format.h"
#include "dezudororo/common/settings/site.h"
#include "settings_messages/message_keys.h"

namespace Settings {

Common::Error Detail::ParseRegistryFormat(const std::string& path, std::wstring& key, std::wstring& value_name) {
  const std::size_t last = path.rfind('/');
  // Without a slash the whole path becomes the name and the key path stays empty, so "Dir" fails
  // the test below just as "/Dir" and "Software/" do.
  const std::string key_path = last == std::string::npos ? std::string() : path.substr(0, last);
  const std::string name = last == std::string::npos ? path : path.substr(last + 1);
  if (key_path.empty() || name.empty()) {
    Common::WideString wide_path;
    Common::DecodeUtf8(wide_path, path.data(), path.size());
    return Common::MakeErrorWithMessage(
        SETTINGS_ERROR_SITE("dezudororo/common/settings/accessor/registry_accessor",
                            "Settings::Detail::ParseRegistryFormat", 48),
        kTagpathWrong, Common::Format(Common::GetMessageText(Msg::TagpathWrong), {wide_path}).c_str());
  }
  Common::WideString wide_key, wide_name;
  Common::DecodeUtf8(wide_key, key_path.data(), key_path.size());
  Common::DecodeUtf8(wide_name, name.data(), name.size());
  // Only the key needs this: the name starts after the last slash and so holds none.
  for (wchar_t& c : wide_key) {
    if (c == L'/') c = L'\\';
  }
  // The outputs are assigned only after the checks, so a rejected path leaves them untouched.
  key = std::move(wide_key);
  value_name = std::move(wide_name);
  return Common::Error();
}

void RegistryAccessor::Enumerate(const std::string&, Core::Xml::TagProcessor&) {}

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
