// Values put into LDAP search filters.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::ds::ldap {

// value escaped for a search filter (RFC 4515): NUL, "(", ")", "*", "\" and every byte with its high bit set
// become "\" and two lower-case hexadecimal digits; every other byte is copied. The result can neither widen
// a filter with a wildcard nor end it early.
std::string EscapeFilter(std::string_view value);

}  // namespace quorvane::ds::ldap
