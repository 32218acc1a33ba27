#include "dezudororo/applications/msexchange/managers/common/common_utils.h"

#include "common/messages.h"
#include "common/registry/helpers.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

Core::Optional<std::wstring> ReadOptionalRegistryString(HKEY root, const std::wstring& path,
                                                        const std::wstring& name) {
  std::wstring text;
  const Common::Error error = Common::RegistryReadValue(root, path, name, text, false);
  if (Common::Error::GetCode(error) == Common::kRegValueNotFound) return {};
  if (error) throw error;
  return Core::Optional<std::wstring>(std::move(text));
}

void WriteRegistryString(HKEY root, const std::wstring& path, const std::wstring& name,
                         const std::wstring& text) {
  if (const Common::Error error =
          Common::WriteRegValue(root, path, name, Common::RegValueData(text), false)) {
    throw error;
  }
}

std::wstring GuidToWideString(const Common::Guid& guid) {
  const std::string text = Common::Guid::ToString(guid);
  return std::wstring(text.begin(), text.end());
}

Common::Error MakeErrorWithNumber(const Common::ErrorLocation& site, std::uint32_t code,
                                  const wchar_t* pattern, std::int32_t number) {
  const std::wstring text = Common::Format(std::wstring(pattern), {std::to_wstring(number)});
  return Common::MakeErrorWithMessage(site, code, text.c_str());
}

std::unique_ptr<CustomAction::ServiceImpl> MakePrellService(MSIHANDLE install) {
  return CustomAction::MakeService(
      {install, {}, L"", Common::GetMessageText(CustomActionFramework::Msg::PrellServiceShortName)});
}
