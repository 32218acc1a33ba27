#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties.h"

#include <cwctype>
#include <limits>

namespace RestartServices {
namespace {

struct Word {
  const wchar_t* word;
  std::uint32_t number;
};

constexpr Word kServiceTypes[] = {{L"kernel", 1}, {L"filesys", 2}, {L"rec", 8},
                                  {L"own", 16},   {L"share", 32},  {L"interact", 256}};
constexpr Word kStartTypes[] = {{L"boot", 0},    {L"system", 1}, {L"auto", 2},
                                {L"delayed", 2}, {L"demand", 3}, {L"disabled", 4}};
constexpr Word kErrorControls[] = {{L"ignore", 0}, {L"normal", 1}, {L"severe", 2}, {L"critical", 3}};

// A text of decimal digits only, within 32 bits.
bool Decimal(const std::wstring& text, std::uint32_t& number) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  number = static_cast<std::uint32_t>(value);
  return true;
}

template <std::size_t N>
std::uint32_t FromWord(const Word (&table)[N], const std::wstring& word, WordSource source,
                       std::uint32_t unknown) {
  for (const Word& entry : table)
    if (word == entry.word) return entry.number;
  std::uint32_t number = 0;
  return source == WordSource::kStored && Decimal(word, number) ? number : unknown;
}

// The first word of the number; the default's word for the default and the "not given" number, else decimal.
template <std::size_t N>
std::wstring ToWord(const Word (&table)[N], std::uint32_t number, std::uint32_t fallback,
                    std::uint32_t not_given, const wchar_t* fallback_word) {
  if (number == fallback || number == not_given) return fallback_word;
  for (const Word& entry : table)
    if (number == entry.number) return entry.word;
  return std::to_wstring(number);
}

}  // namespace

bool ServiceProperties::RecoveryDiffers(const ServiceProperties& other) const {
  return FailureCommand != other.FailureCommand || RestartsCount != other.RestartsCount ||
         ResetPeriod != other.ResetPeriod;
}

bool ServiceProperties::operator!=(const ServiceProperties& other) const {
  return ServiceSupp::ServiceParameters::operator!=(other) || Description != other.Description ||
         RecoveryDiffers(other) || DelayedAutoStart != other.DelayedAutoStart;
}

std::uint32_t ServiceTypeFromWord(const std::wstring& word, WordSource source) {
  return FromWord(kServiceTypes, word, source, ServiceSupp::kServiceTypeNotGiven);
}

std::wstring ServiceTypeToWord(std::uint32_t type) {
  return ToWord(kServiceTypes, type, 16, ServiceSupp::kServiceTypeNotGiven, L"own");
}

std::uint32_t StartTypeFromWord(const std::wstring& word, WordSource source) {
  return FromWord(kStartTypes, word, source, ServiceSupp::kStartTypeNotGiven);
}

std::wstring StartTypeToWord(std::uint32_t start_type) {
  return ToWord(kStartTypes, start_type, 2, ServiceSupp::kStartTypeNotGiven, L"auto");
}

std::uint32_t ErrorControlFromWord(const std::wstring& word, WordSource source) {
  return FromWord(kErrorControls, word, source, ServiceSupp::kErrorControlNotGiven);
}

std::wstring ErrorControlToWord(std::uint32_t error_control) {
  return ToWord(kErrorControls, error_control, 1, ServiceSupp::kErrorControlNotGiven, L"normal");
}

bool DelayedAutoStartFromWord(const std::wstring& word) {
  return word == L"delayed";
}

std::wstring DelayedAutoStartToWord(bool delayed) {
  return delayed ? L"delayed" : L"not delayed";
}

std::uint32_t CountFromText(const std::wstring& text, std::uint32_t empty_default) {
  if (text.empty()) return empty_default;
  std::uint32_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + static_cast<std::uint32_t>(c - L'0');  // wraps as an unsigned 32-bit reader does
  }
  return value;
}

std::wstring CountToText(std::uint32_t count, std::uint32_t empty_default) {
  return count == empty_default ? std::wstring() : std::to_wstring(count);
}

}  // namespace RestartServices
