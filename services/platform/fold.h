// Comparing texts with letter case ignored beyond ASCII (user-typed domain and NetBIOS names).
#pragma once

#include <string_view>

namespace platform::text {

// Whether a and b, read as UTF-8, are equal under Unicode simple case folding: each pair of characters is
// equal, or one is the other's single-character lower or upper case form ("Straße" and "STRAßE", "K" and
// the Kelvin sign). The Turkish dotted and dotless i fold only to themselves. Bytes that are not UTF-8 must
// match exactly.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace platform::text
