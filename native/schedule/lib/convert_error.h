// A result code of the scheduler service or of Windows as an error of the library: the codes the catalogue
// has a text for become 0x90000 + 2000 + code with that text; any other nonzero code becomes 0x9FFFF with the
// generic text and the code as its Windows error; 0 is success.
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.h"

namespace SchedulerVer3 {

inline constexpr std::uint32_t kGenericScheduleErrorCode = 0x9FFFF;
inline constexpr std::uint32_t kGenericScheduleMessage = 214;

// The catalogue entry of the code's text, or none.
std::optional<std::uint32_t> ConvertErrorMessageId(std::uint32_t code) noexcept;

namespace Schedule {
Common::Error ConvertError(std::uint32_t code) noexcept;
}  // namespace Schedule

}  // namespace SchedulerVer3
