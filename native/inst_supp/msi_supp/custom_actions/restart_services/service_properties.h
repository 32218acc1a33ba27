// The record of one product service as the installation package describes it, and the value words of its
// numeric fields (the service manager's constants) in both directions.
//
//   RestartServices::ServiceProperties properties;
//   properties.StartType = RestartServices::StartTypeFromWord(L"delayed");   // 2
//   RestartServices::StartTypeToWord(properties.StartType);                  // "auto"
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "inst_supp/service_supp/service.h"

namespace RestartServices {

inline constexpr std::uint32_t kDefaultRestartsCount = 2;
inline constexpr std::uint32_t kDefaultResetPeriod = 86400;

// The service parameters the manager takes, then what the service actions need besides.
struct ServiceProperties : ServiceSupp::ServiceParameters {
  std::wstring Description;
  std::wstring FailureCommand;
  std::int32_t RestartsCount = static_cast<std::int32_t>(kDefaultRestartsCount);
  std::int32_t ResetPeriod = static_cast<std::int32_t>(kDefaultResetPeriod);
  std::set<std::wstring> Attributes;
  std::set<std::wstring> Actions;
  bool DelayedAutoStart = false;
  std::wstring HealthCheck;  // empty: none
  std::wstring Component;
  std::wstring ExecutablePathWithoutOptions;

  // The parameters, then Description, FailureCommand, RestartsCount, ResetPeriod and DelayedAutoStart, the
  // texts exactly; Attributes, Actions, HealthCheck, Component and the executable path are not compared.
  bool operator!=(const ServiceProperties& other) const;
  // FailureCommand, RestartsCount or ResetPeriod differ.
  bool RecoveryDiffers(const ServiceProperties& other) const;
};

// Where a word comes from: the package's table Services holds words only; the service data this library
// stores holds numbers without a word of their own in decimal.
enum class WordSource { kPackage, kStored };

// Words are compared exactly. A word the table does not know gives the field's "not given" number (257, 5,
// 4); a stored decimal number stands for itself. A number without a word of its own is written in decimal,
// except the "not given" ones and the defaults, which take the default's word.
std::uint32_t ServiceTypeFromWord(const std::wstring& word, WordSource source = WordSource::kPackage);
std::wstring ServiceTypeToWord(std::uint32_t type);
std::uint32_t StartTypeFromWord(const std::wstring& word, WordSource source = WordSource::kPackage);
std::wstring StartTypeToWord(std::uint32_t start_type);
std::uint32_t ErrorControlFromWord(const std::wstring& word, WordSource source = WordSource::kPackage);
std::wstring ErrorControlToWord(std::uint32_t error_control);
// "delayed" is true.
bool DelayedAutoStartFromWord(const std::wstring& word);
std::wstring DelayedAutoStartToWord(bool delayed);
// The leading decimal digits as an unsigned 32-bit number (0 without any); empty text gives the default.
std::uint32_t CountFromText(const std::wstring& text, std::uint32_t empty_default);
// The default as empty text, else decimal.
std::wstring CountToText(std::uint32_t count, std::uint32_t empty_default);

}  // namespace RestartServices
