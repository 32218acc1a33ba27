// Values escaped for search filters and distinguished names: whatever the bytes, the escaped form stays one
// value and reads back as the bytes. Filters are read back by their grammar (RFC 4515), names (of UTF-8
// values) by libldap.
#include <ldap.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/ldap/filter.h"

namespace {

[[noreturn]] void Fault(const char* what, std::string_view value, const std::string& escaped) {
  std::fprintf(stderr, "%s: value of %zu bytes, escaped \"%s\"\n", what, value.size(), escaped.c_str());
  std::abort();
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An assertion value of a filter: nothing but escapes may carry "(", ")", "*", "\" or NUL.
std::optional<std::string> ReadFilterValue(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == ')' || c == '*' || c == '\0') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

void CheckDN(std::string_view value) {
  const std::string escaped = quorvane::ds::ldap::EscapeDNValue(value);
  const std::string dn = "cn=" + escaped + ",dc=example,dc=test";
  LDAPDN parsed = nullptr;
  if (ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
    Fault("escaped name does not parse", value, escaped);
  int rdns = 0;
  while (parsed[rdns] != nullptr) ++rdns;
  const LDAPAVA* ava = parsed[0][0];
  const bool one = rdns == 3 && parsed[0][1] == nullptr;
  const std::string got = ava->la_value.bv_val ? std::string(ava->la_value.bv_val, ava->la_value.bv_len) : "";
  ldap_dnfree(parsed);
  if (!one) Fault("escaped value widens the name", value, escaped);
  if (got != value) Fault("escaped name does not read back", value, escaped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::string escaped = quorvane::ds::ldap::EscapeFilter(value);
  const auto back = ReadFilterValue(escaped);
  if (!back) Fault("escaped filter value breaks the filter", value, escaped);
  if (*back != value) Fault("escaped filter value does not read back", value, escaped);
  // A name is UTF-8 text (RFC 4514): a value that is not has no string form for libldap to read.
  if (platform::text::ToValidUTF8(value) == value) CheckDN(value);
  return 0;
}
