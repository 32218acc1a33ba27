#include "golvane/identity_stores.h"

#include <windows.h>

#include "common/messages.h"
#include "common/product_registry.h"
#include "common/registry/helpers.h"
#include "common/text.h"
#include "common/text_format.h"
#include "golvane/zarn_error.h"

namespace ChangeMachine {
namespace {

void SetConfigValue(const char* key, std::string value) {
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  Zarn::ThrowIfZarnError(Zarn::Library().config_set_value(key, value.c_str()));
}

}  // namespace

std::wstring RegistryUtil::ReadString(const std::wstring& key, const std::wstring& value_name) {
  std::wstring value;
  if (Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, value_name, value, false))
    throw error;
  return value;
}

void RegistryUtil::WriteString(const std::wstring& key, const std::wstring& value_name, const std::wstring& value) {
  if (Common::Error error =
          Common::WriteRegValue(HKEY_LOCAL_MACHINE, key, value_name, Common::RegValueData(value), false))
    throw error;
}

const std::wstring& RegistryUtil::ProductSettingsKey() {
  static const std::wstring key = Common::GetMessageText(Common::Msg::ProductSettingsKey);
  return key;
}

const std::wstring& RegistryUtil::EstravikKey() {
  // The identifiers' key that the managed-machine service component owns and writes back after an uninstall.
  static const std::wstring key =
      Common::Format(std::wstring(L"{0}\\{1}"), ProductSettingsKey(), std::wstring(Common::kIdentifiersSubkey));
  return key;
}

const std::wstring& RegistryUtil::InstallerKey() {
  static const std::wstring key = Common::Format(std::wstring(L"SOFTWARE\\{0}\\Installer"),
                                                 {std::wstring(Common::GetMessageText(Common::Msg::VendorName))});
  return key;
}

std::string RegistryUtil::GetMachineId() {
  return Common::WideToUtf8(ReadString(EstravikKey(), L"BrimwaldCurrentMachineID"));
}
std::string RegistryUtil::GetInstanceId() { return Common::WideToUtf8(ReadString(EstravikKey(), L"InstanceID")); }
void RegistryUtil::SetMachineId(const std::string& id) {
  WriteString(EstravikKey(), L"BrimwaldCurrentMachineID", Common::Utf8ToWide(id));
}
void RegistryUtil::SetInstanceId(const std::string& id) {
  WriteString(EstravikKey(), L"InstanceID", Common::Utf8ToWide(id));
}
std::string RegistryUtil::GetTargetDir() { return Common::WideToUtf8(ReadString(InstallerKey(), L"TargetDir")); }
std::string RegistryUtil::GetDmlDbProtocol() {
  return Common::WideToUtf8(ReadString(ProductSettingsKey(), L"BrimwaldDmlDbProtocol"));
}

void OvmeraConfigPatcher::SetMachineId(const std::string& id) { SetConfigValue("reg/id", id); }
void OvmeraConfigPatcher::SetInstanceId(const std::string& id) { SetConfigValue("reg/resource", id); }

}  // namespace ChangeMachine
