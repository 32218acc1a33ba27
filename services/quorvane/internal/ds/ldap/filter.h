// Values placed into search filters.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::ds::ldap {

// A value escaped for a search filter (RFC 4515): NUL, "(", ")", "*", "\" and every byte from 0x80 up
// become a backslash and two lower-case hexadecimal digits, so a value can neither widen nor break the
// filter it is put into.
std::string EscapeFilter(std::string_view value);

}  // namespace quorvane::ds::ldap
