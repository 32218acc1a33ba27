// Attribute values of an element of the XML library read as narrow text or as a number. The narrow form keeps
// the low byte of each 16-bit unit (no code-page conversion: the configuration files that use it are ASCII);
// the number is that text read as a signed decimal, as the C runtime's 32-bit strtol reads it.
//
//   const std::string type = element.GetAttributeText("type", "null");
//   const std::uint32_t size = element.GetAttributeNumber("maxsize", 1048576);  // "12abc" gives 12
#pragma once

#include <cstdint>
#include <string>

#include "common/text.h"

namespace Core {

std::string XmlValueToNarrow(const Common::WideString& value);
// Leading white space and a sign allowed, reading stops at the first non-digit, no digits give 0, values past
// the 32-bit range give its limits.
std::int32_t XmlValueToNumber(const Common::WideString& value);

}  // namespace Core
