// Software versions of four 16-bit parts (major, minor, build, revision), their text form, parsing and
// comparison. A text of one to four parts is padded with zeros ("4" is 4.0.0.0); every part is decimal digits
// only with a value of at most 65535.
//
//   AppBackup::Version v = AppBackup::GetVersionFromStringVersion(L"3.5");  // 3.5.0.0
//   AppBackup::IsVersionAtLeast(v, AppBackup::GetVersionFromStringVersion(L"3.5"));  // true
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"

namespace AppBackup {

struct Version {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  // Major in bits 63..48, minor 47..32, build 31..16, revision 15..0.
  std::uint64_t ToNumber() const {
    return (std::uint64_t{major} << 48) | (std::uint64_t{minor} << 32) | (std::uint64_t{build} << 16) |
           revision;
  }
  bool operator==(const Version&) const = default;
};

using OptionalVersion = Core::Optional<Version>;

// The normalised text parsed; 0x15D0002 for no part or more than four, 0xAC0001 for a bad part.
Version GetVersionFromStringVersion(const std::wstring& text);
// The text's parts over "0.0.0.0"; 0x15D0002 for no part or more than four.
std::wstring NormalizeVersionString(const std::wstring& text);
// 0x15D0002 unless there are one to four parts.
void ValidateVersionSize(const std::vector<std::wstring>& parts);
// Exactly four valid parts, else absent.
OptionalVersion TryParseVersion(const std::wstring& text);
// "{0}.{1}.{2}.{3}", no part dropped.
std::wstring VersionToString(const Version& version);
// Both texts through GetVersionFromStringVersion (a bad text throws), then compared.
bool AreVersionStringsEqual(const std::wstring& first, const std::wstring& second);
bool IsVersionStringLess(const std::wstring& first, const std::wstring& second);
bool IsVersionAtLeast(const Version& version, const Version& required);
// Decimal digits with a value of at most 65535; false (number untouched) for anything else.
bool TryParseUInt16(const std::wstring& text, std::uint16_t& number);
// 0x15D0034 "Value {0} is out of range. Source type size: 8; Target type size: 2." above 65535.
std::uint16_t NarrowToUInt16(const Common::ErrorLocation& site, std::uint64_t value);

}  // namespace AppBackup

template <>
struct Core::OptionalSite<AppBackup::Version> {
  static constexpr char kFunction[] = "Core::Optional<class AppBackup::Version>::Get";
};
