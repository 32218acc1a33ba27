#include "inst_supp/msi_supp/custom_action/password_utils.h"

#include <windows.h>

#include <wincrypt.h>

#include <vector>

#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action/base64_decode.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace CustomAction {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_action\\impl\\password_utils";

[[noreturn]] void Throw(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                        DWORD windows) {
  Common::Error error = MakeLayerError(site, code, message);
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows));
  throw error;
}

}  // namespace

std::wstring EncodePassword(const std::wstring& password, ProtectionScope scope) {
  DATA_BLOB input{static_cast<DWORD>((password.size() + 1) * sizeof(wchar_t)),
                  reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.c_str()))};
  DATA_BLOB output{};
  const DWORD flags = scope == ProtectionScope::kMachine ? CRYPTPROTECT_LOCAL_MACHINE : 0;
  if (!::CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, flags, &output)) {
    Throw(COMMON_ERROR_SITE_AT(kUnit, "CustomAction::EncodePassword", 26), kEncodePasswordErrorCode,
          CustomActionFramework::Msg::EncodePasswordFailed, ::GetLastError());
  }
  const Common::LocalMemory owned(output.pbData);
  const std::vector<std::uint8_t> blob(output.pbData, output.pbData + output.cbData);
  return Common::Base64Encode(blob);
}

std::wstring DecodePassword(const std::wstring& text) {
  const auto& site = COMMON_ERROR_SITE_AT(kUnit, "CustomAction::DecodePassword", 49);
  std::vector<std::uint8_t> bytes((text.size() * 3 + 6) / 4);
  const std::uint8_t* end =
      Base64DecodeRange(bytes.data(), text.data(), text.data() + text.size(), kBase64DecodeTable);
  if (end == nullptr) {
    Throw(site, kDecodePasswordErrorCode, CustomActionFramework::Msg::DecodePasswordFailed,
          ERROR_INVALID_DATA);
  }
  DATA_BLOB input{static_cast<DWORD>(end - bytes.data()), bytes.data()};
  DATA_BLOB output{};
  if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output)) {
    Throw(site, kDecodePasswordErrorCode, CustomActionFramework::Msg::DecodePasswordFailed, ::GetLastError());
  }
  const Common::LocalMemory owned(output.pbData);
  const auto* characters = reinterpret_cast<const wchar_t*>(output.pbData);
  const std::size_t count = output.cbData / sizeof(wchar_t);
  std::size_t length = 0;
  while (length < count && characters[length] != 0) ++length;
  std::wstring password(characters, length);
  ::SecureZeroMemory(output.pbData, output.cbData);
  return password;
}

}  // namespace CustomAction
