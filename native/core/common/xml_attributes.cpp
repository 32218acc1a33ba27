/*
 * Turns attribute values of the element tree into narrow text and numbers, with a fallback for
 * attributes that are absent.
 */
#include "common/xml_attributes.h"

#include <cstdlib>
#include <limits>

#include "common/text.h"
#include "common/xml_parser.h"

namespace Core {

std::string XmlValueToNarrow(const Common::WideString& value) {
  return Common::WideToLatin1(value);
}

// Reads leading decimal digits and ignores what follows: "12px" gives 12, and text without a
// number gives 0.
std::int32_t XmlValueToNumber(const Common::WideString& value) {
  // strtoll saturates at 64 bits; the clamp gives what a 32-bit strtol gives on every platform.
  const long long number = std::strtoll(XmlValueToNarrow(value).c_str(), nullptr, 10);
  if (number > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (number < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(number);
}

}  // namespace Core

namespace xml_parser {

std::string tag::GetAttributeText(const std::string& attribute, const std::string& fallback) const {
  const auto found = attributes.find(attribute);
  return found == attributes.end() ? fallback : Core::XmlValueToNarrow(found->second);
}

// The fallback covers a missing attribute only; an unreadable value gives 0. Values pass through a
// signed number, so "-1" becomes 4294967295 and "3000000000" becomes 2147483647.
std::uint32_t tag::GetAttributeNumber(const std::string& attribute, std::uint32_t fallback) const {
  const auto found = attributes.find(attribute);
  return found == attributes.end() ? fallback : static_cast<std::uint32_t>(Core::XmlValueToNumber(found->second));
}

}  // namespace xml_parser
