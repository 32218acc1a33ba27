// The message of a system value (Windows error in HRESULT form, HRESULT, or NTSTATUS marked with 0x10000000).
#pragma once

#include <cstdint>

#include "common/text.h"

namespace Common::detail {

// The system's text for the value in the default language, cleaned; empty when the system has none.
WideString SystemErrorText(std::uint32_t value);

// Drops every carriage return and one trailing line feed, then a final full stop of a one-line text.
void CleanSystemText(WideString& text);

}  // namespace Common::detail
