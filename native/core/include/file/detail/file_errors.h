// The plain error of the directory classes: a file-library code with its message from the catalogue.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "common/messages.h"

namespace Common::detail {

inline Error MakeFileError(const ErrorLocation& location, std::uint32_t code, std::uint32_t message) {
  return MakeErrorWithMessage(location, code, GetMessageText(message));
}

}  // namespace Common::detail
