// Small utilities of the application library: case-insensitive text tests, a strict number test, escaping for
// LDAP filter values (RFC 4515) and ADSI path names, splitting and joining at dots, registry key and value
// tests, and the entry points of the failover-cluster access.
//
//   AppBackup::EscapeLdapFilterValue(L"a*(b)")         // L"a\\2A\\28b\\29"
//   AppBackup::JoinWithDot(L"host", L"corp.local")     // L"host.corp.local"
//   if (AppBackup::HasRegistryKey(Windows::Registry(HKEY_LOCAL_MACHINE, 2), path)) ...
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "dezudororo/applications/include/common/platform/windows/cluster.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "winex/registry.h"

namespace AppBackup {

// LCMapStringW with locale 0 and LCMAP_UPPERCASE; 0x15D0002 when the mapping fails.
std::wstring ToUpper(const std::wstring& text);
bool EqualsIgnoreCase(const std::wstring& first, const std::wstring& second);
// By 16-bit code unit; the empty prefix begins every text.
bool StartsWith(const std::wstring& text, const std::wstring& prefix);
bool StartsWithIgnoreCase(const std::wstring& text, const std::wstring& prefix);
// An optional sign and at least one decimal digit, nothing else.
bool IsNumberText(const std::wstring& text);
// The rest from the position; empty at or past the end.
std::wstring SubstringFrom(const std::wstring& text, std::size_t position);
// Two upper-case hexadecimal digits.
std::wstring ByteToHex(std::uint8_t byte);
// NUL, "*", "(", ")" and "\" as a backslash and two hexadecimal digits.
std::wstring EscapeLdapFilterValue(const std::wstring& text);
// A backslash before every forward slash.
std::wstring EscapeSlashes(const std::wstring& text);
// first, a dot unless second is empty or begins with one, second.
std::wstring JoinWithDot(const std::wstring& first, const std::wstring& second);
// head: before the first dot (all without one); tail: after it (empty without one).
void SplitAtFirstDot(const std::wstring& text, std::wstring& head, std::wstring& tail);
std::wstring GetTextAfterFirstDot(const std::wstring& text);
// The elements with the separator between them.
template <typename Range>
std::wstring JoinStrings(const Range& range, wchar_t separator) {
  std::wstring joined;
  bool first = true;
  for (const auto& element : range) {
    if (!first) joined.push_back(separator);
    joined += element;
    first = false;
  }
  return joined;
}

// Whether the key opens for reading in the accessor's root and view: a missing key is false, any other
// failure throws 0x15D03ED naming the path over the Windows status.
bool HasRegistryKey(const Windows::Registry& registry, const std::wstring& path);
// The value (64-bit view); absent when the value does not exist, every other failure thrown.
Core::Optional<unsigned long> ReadOptionalDword(HKEY root, const std::wstring& path,
                                                const std::wstring& name);
Core::Optional<unsigned long long> ReadOptionalQword(HKEY root, const std::wstring& path,
                                                     const std::wstring& name);
// The library runs only as a 64-bit process.
inline bool IsOs64Bit() {
  return true;
}

// The cluster this machine belongs to, or the named one; an empty pointer and 0x15D00C9 over the reason in
// error when it cannot be opened (error is left alone on success).
std::shared_ptr<WindowsCluster> OpenLocalCluster(Common::Error& error);
std::shared_ptr<WindowsCluster> OpenCluster(const std::wstring& name, Common::Error& error);
// The first Windows error of the chain says the cluster service is not there (0x800706D9, 0x80070424).
bool IsClusterServiceMissingError(const Common::Error& error);
// The first Windows error of the chain is "RPC server unavailable" (0x800706BA).
bool IsClusterUnavailableError(const Common::Error& error);

}  // namespace AppBackup
