// The wrappers' throw: an error of the block 0x256 with its message and, unless told otherwise, the failing
// call's result nested.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace MsiApi::detail {

[[noreturn]] inline void Throw(const Common::ErrorLocation& site, std::uint32_t code,
                               const std::wstring& message, std::optional<std::int32_t> result) {
  Common::Error error = Common::MakeErrorWithMessage(site, code, message.c_str());
  if (result) Common::Error::AddWindowsError(error, *result);
  throw error;
}

}  // namespace MsiApi::detail
