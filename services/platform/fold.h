// Comparing texts with letter case ignored beyond ASCII (user-typed domain and NetBIOS names).
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Whether a and b, read as UTF-8, are equal under Unicode simple case folding: each pair of characters is
// equal, or one is the other's single-character lower or upper case form ("Straße" and "STRAßE", "K" and
// the Kelvin sign). The Turkish dotted and dotless i fold only to themselves. Bytes that are not UTF-8 must
// match exactly.
bool EqualFold(std::string_view a, std::string_view b);

// s with each character in one letter case, such that the texts EqualFold takes as equal fold to one text:
// the lower case form of its upper case form (the Turkish dotted and dotless i kept). Bytes that are not
// UTF-8 are kept.
std::string FoldCase(std::string_view s);

}  // namespace platform::text
