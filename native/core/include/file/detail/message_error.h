// Errors of the file library that carry a catalogue message, alone or over a cause.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "common/messages.h"

namespace Common::detail {

inline Error MakeMessageError(const ErrorLocation& site, std::uint32_t code, std::uint32_t message) noexcept {
  return MakeErrorWithMessage(site, code, GetMessageText(message));
}

// A null cause leaves the error without one.
inline Error MakeMessageError(const ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                              const Error& cause) noexcept {
  Error error = MakeMessageError(site, code, message);
  return Error::SetCause(error, cause);
}

}  // namespace Common::detail
