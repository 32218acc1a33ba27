// Versions: parsing, the text form and the comparisons.
#include "dezudororo/applications/include/common/version.h"

#include <array>

#include "common/messages.h"
#include "common/text_format.h"
#include "common/tokens.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

constexpr char kUnit[] = "dezudororo/applications/common/src/version";

std::vector<std::wstring> SplitAtDots(const std::wstring& text) {
  return Common::Split(text, L".");
}

}  // namespace

void ValidateVersionSize(const std::vector<std::wstring>& parts) {
  if (parts.empty() || parts.size() > 4) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE_AT(kUnit, "AppBackup::ValidateVersionSize", __LINE__), kApplicationBackupFailedCode,
        Common::GetMessageText(CustomActionFramework::Msg::AppBackupFailed));
  }
}

std::wstring NormalizeVersionString(const std::wstring& text) {
  const std::vector<std::wstring> given = SplitAtDots(text);
  ValidateVersionSize(given);
  std::array<std::wstring, 4> parts = {L"0", L"0", L"0", L"0"};
  for (std::size_t index = 0; index < given.size(); ++index) parts[index] = given[index];
  return JoinStrings(parts, L'.');
}

Version GetVersionFromStringVersion(const std::wstring& text) {
  const OptionalVersion version = TryParseVersion(NormalizeVersionString(text));
  if (!version.IsPresent()) {
    Core::ThrowOptionalNull(COMMON_ERROR_SITE_AT("dezudororo/applications/include/common/version",
                                                 "AppBackup::GetVersionFromStringVersion", __LINE__));
  }
  return version.Value();
}

OptionalVersion TryParseVersion(const std::wstring& text) {
  const std::vector<std::wstring> parts = SplitAtDots(text);
  if (parts.size() != 4) return {};
  Version version;
  for (auto [part, field] : {std::pair{&parts[0], &version.major}, std::pair{&parts[1], &version.minor},
                             std::pair{&parts[2], &version.build}, std::pair{&parts[3], &version.revision}}) {
    if (!TryParseUInt16(*part, *field)) return {};
  }
  return OptionalVersion(version);
}

std::wstring VersionToString(const Version& version) {
  return Common::Format(std::wstring(L"{0}.{1}.{2}.{3}"),
                        {Common::ToWideString(version.major), Common::ToWideString(version.minor),
                         Common::ToWideString(version.build), Common::ToWideString(version.revision)});
}

bool AreVersionStringsEqual(const std::wstring& first, const std::wstring& second) {
  return GetVersionFromStringVersion(first) == GetVersionFromStringVersion(second);
}

bool IsVersionStringLess(const std::wstring& first, const std::wstring& second) {
  return GetVersionFromStringVersion(first).ToNumber() < GetVersionFromStringVersion(second).ToNumber();
}

bool IsVersionAtLeast(const Version& version, const Version& required) {
  return version.ToNumber() >= required.ToNumber();
}

bool TryParseUInt16(const std::wstring& text, std::uint16_t& number) {
  std::uint64_t value = 0;
  if (!IsNumberText(text) || !Common::ParseNumber(value, text.c_str(), 10)) return false;
  try {
    number = NarrowToUInt16(COMMON_ERROR_SITE, value);
  } catch (const Common::Error&) {
    return false;
  }
  return true;
}

std::uint16_t NarrowToUInt16(const Common::ErrorLocation& site, std::uint64_t value) {
  if (value < 0x10000) return static_cast<std::uint16_t>(value);
  throw MakeErrorFromMessage(site, kValueOutOfRangeCode,
                             Common::GetMessageText(CustomActionFramework::Msg::AppBackupValueOutOfRange),
                             Common::ToWideString(static_cast<unsigned long long>(value)),
                             static_cast<std::int32_t>(sizeof(std::uint64_t)),
                             static_cast<std::int32_t>(sizeof(std::uint16_t)));
}

}  // namespace AppBackup
