// The ADSI calls of the directory layer and the one error chain of a failed ADSI call:
//   [0x15D0003 "Credentials are required..." for an authentication result] / the operation's error /
//   0x15D007A (the ADSI error text, fields "Code" and "ExtendedCode") / the HRESULT.
//
//   AppBackup::CheckComResult(COMMON_ERROR_SITE, pathname->Set(text.get(), ADS_SETTYPE_DN));
#pragma once

#include <windows.h>

#include <ole2.h>

#include <adserr.h>
#include <iads.h>

#include <cstdint>

#include "common/error.h"
#include "winex/com.h"

namespace AppBackup {

namespace Adsi {
// The calls of activeds.dll, replaceable by tests (Pathname and security-utility objects come through
// Windows::detail::g_com_calls).
struct Api {
  HRESULT(WINAPI* ADsGetLastError)
  (LPDWORD error, LPWSTR error_text, DWORD error_length, LPWSTR provider, DWORD provider_length);
  HRESULT(WINAPI* ADsOpenObject)
  (LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD flags, REFIID iid, void** object);
  HRESULT(WINAPI* ADsBuildVarArrayStr)(LPWSTR* texts, DWORD count, VARIANT* array);
};
namespace detail {
extern Api g_adsi_calls;
}  // namespace detail
}  // namespace Adsi

// The 0x15D007A record of the HRESULT with ADsGetLastError's text, extended code and provider, at the site,
// the extended code (else the HRESULT) nested.
Common::Error MakeAdsiError(const Common::ErrorLocation& site, HRESULT result);
// error over the ADSI record of the HRESULT; under 0x15D0003 at the error's site when the HRESULT, or else
// the extended code, is an authentication result.
Common::Error AttachAdsiError(Common::Error error, HRESULT result);
// Throws 0x15D0076 "A generic COM error has occurred." through AttachAdsiError for a failing HRESULT.
void CheckComResult(const Common::ErrorLocation& site, HRESULT result);
// A new Pathname object (in-process); a failure throws 0x15D0076 with the ADSI error chain.
Windows::ComRef<IADsPathname> GetPathManager();

}  // namespace AppBackup
