// The ADSI error record and chain, and the Pathname object.
#include "dezudororo/applications/include/common/ldap/adsi.h"

#include <adshlp.h>

#include <cstring>
#include <new>

#include "common/detail/error_blocks.h"
#include "common/messages.h"
#include "common/text_format.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {

// The ADSI calls go through this table of function pointers, so replacing an entry takes effect
// from the next call.
Adsi::Api Adsi::detail::g_adsi_calls = {&::ADsGetLastError, &::ADsOpenObject, &::ADsBuildVarArrayStr};

namespace {

constexpr DWORD kAdsiTextCapacity = 2048;

// The record, its size and the two numbers, then the message's characters.
struct AdsiRecord {
  // Has to stay the first member: the functions below cast between ErrorRecord* and AdsiRecord*,
  // which works only while both share one address.
  Common::ErrorRecord base;
  // Bytes in the whole block, text included; the clone function needs it to copy the characters as
  // well.
  std::uint32_t size;
  std::int32_t code;
  std::int32_t extended_code;
};

const Common::WideChar* AdsiText(const Common::ErrorRecord* record) {
  // Adding 1 steps over the whole structure to the text that MakeAdsiRecord places right behind
  // it.
  return reinterpret_cast<const Common::WideChar*>(reinterpret_cast<const AdsiRecord*>(record) + 1);
}

std::uint64_t AdsiNumberField(const Common::ErrorRecord* record, const char* name) {
  const auto* adsi = reinterpret_cast<const AdsiRecord*>(record);
  // Going through uint32_t prevents sign extension: 0x80070005 stays that value and does not
  // become 0xFFFFFFFF80070005.
  if (std::strcmp(name, "Code") == 0) return static_cast<std::uint32_t>(adsi->code);
  if (std::strcmp(name, "ExtendedCode") == 0) return static_cast<std::uint32_t>(adsi->extended_code);
  return 0;
}

// The field names in the last entry match those AdsiNumberField compares against, with the module
// field added.
const Common::ErrorKind kAdsiKind = {
    Common::DestroyErrorRecord,
    [](const Common::ErrorRecord* record) {
      return Common::CloneErrorRecordBlock(record, reinterpret_cast<const AdsiRecord*>(record)->size);
    },
    [](const Common::ErrorRecord* record) { return Common::WideString(AdsiText(record)); },
    AdsiNumberField,
    Common::ErrorRecord::GetModuleField,
    Common::NoWideTextField,
    [](const Common::ErrorRecord*) { return "Code,ExtendedCode,$module"; }};

Common::Error MakeAdsiRecord(const Common::ErrorLocation& site, std::int32_t code, std::int32_t extended_code,
                             const std::wstring& text) {
  // The extra character is the terminator; with two-byte characters a text of 5 adds 12 bytes to
  // the structure.
  const std::size_t size = sizeof(AdsiRecord) + (text.size() + 1) * sizeof(Common::WideChar);
  void* block = Common::detail::AllocateErrorBlock(size);
  // Out of memory yields a ready-made record that is not an AdsiRecord, so callers have to check
  // the code before casting to one.
  if (block == nullptr) return Common::Error(&Common::NoMemoryErrorRecord.base);
  auto* record = new (block) AdsiRecord{};
  record->base.code = kAdsiErrorCode;
  record->base.kind = &kAdsiKind;
  record->base.location = site;
  record->size = static_cast<std::uint32_t>(size);
  record->code = code;
  record->extended_code = extended_code;
  std::memcpy(static_cast<void*>(record + 1), text.c_str(), (text.size() + 1) * sizeof(Common::WideChar));
  return Common::Error(&record->base);
}

// Picks out the results for which AttachAdsiError puts a credentials-required error on top of the
// chain.
bool IsAuthenticationResult(std::uint32_t result) {
  switch (result) {
    case 0x80070005u:
    case 0x80072027u:
    case 0x80072028u:
    case 0x80072029u:
    case 0x8007202Au:
    case 0x8007052Eu:
    case 0x800704DCu:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Call this straight after the failing ADSI call: ADsGetLastError reports the thread's latest ADSI
// error, which further ADSI calls can replace.
Common::Error MakeAdsiError(const Common::ErrorLocation& site, HRESULT result) {
  DWORD error = 0;
  std::wstring text(kAdsiTextCapacity, L'\0');
  std::wstring provider(kAdsiTextCapacity, L'\0');
  std::int32_t extended_code = 0;
  if (SUCCEEDED(Adsi::detail::g_adsi_calls.ADsGetLastError(&error, text.data(), kAdsiTextCapacity,
                                                           provider.data(), kAdsiTextCapacity))) {
    extended_code = static_cast<std::int32_t>(error);
    // A positive value is a plain Win32 code and is wrapped as an HRESULT, so 5 becomes
    // 0x80070005. Negative values already are HRESULTs and stay as they are.
    if (extended_code > 0) extended_code = static_cast<std::int32_t>(0x80070000u | (error & 0xFFFFu));
  } else {
    text.clear();
    provider.clear();
  }
  // Cuts the 2048-character buffers back to the text before the first null, so the padding does
  // not end up in the message.
  text.resize(std::wcslen(text.c_str()));
  provider.resize(std::wcslen(provider.c_str()));
  const std::wstring message = Common::Format(
      Common::WideString(Common::GetMessageText(CustomActionFramework::Msg::AppBackupAdsiError)),
      {text, std::to_wstring(static_cast<std::int32_t>(result)), std::to_wstring(extended_code), provider});
  Common::Error record = MakeAdsiRecord(site, static_cast<std::int32_t>(result), extended_code, message);
  // The extended code is normally the more specific one and is attached to the record. When it is
  // 0 or 0x8007000D, the result of the call itself is used.
  const bool own_code = extended_code == 0 || static_cast<std::uint32_t>(extended_code) == 0x8007000Du;
  return Common::Error::AddHResult(record, static_cast<std::uint32_t>(own_code ? result : extended_code));
}

Common::Error AttachAdsiError(Common::Error error, HRESULT result) {
  // The new errors reuse the location of the given error; an empty error gives a blank location.
  const Common::ErrorLocation site =
      error.Record() != nullptr ? error.Record()->location : Common::ErrorLocation{};
  std::int32_t extended_code = 0;
  Common::Error adsi = MakeAdsiError(site, result);
  // The record may be the out-of-memory one, which has no extended_code to read. In that case the
  // value stays 0.
  if (adsi.Record() != nullptr && adsi.Record()->code == kAdsiErrorCode) {
    extended_code = reinterpret_cast<const AdsiRecord*>(adsi.Record())->extended_code;
  }
  Common::Error::SetCause(error, adsi);
  // Either code is enough: a general failure whose extended code is in the list still asks for
  // credentials.
  if (!IsAuthenticationResult(static_cast<std::uint32_t>(result)) &&
      !IsAuthenticationResult(static_cast<std::uint32_t>(extended_code))) {
    return error;
  }
  Common::Error credentials = Common::MakeErrorWithMessage(
      site, kCredentialsRequiredCode,
      Common::GetMessageText(CustomActionFramework::Msg::AppBackupCredentialsRequired));
  // The finished chain runs from the credentials error to the given error to the ADSI error.
  return Common::Error::SetCause(credentials, error);
}

void CheckComResult(const Common::ErrorLocation& site, HRESULT result) {
  // Any success code passes, S_FALSE included.
  if (SUCCEEDED(result)) return;
  throw AttachAdsiError(
      Common::MakeErrorWithMessage(site, kComErrorCode,
                                   Common::GetMessageText(CustomActionFramework::Msg::AppBackupComError)),
      result);
}

// Creates a new object per call, so an escape mode or display type set by one user does not leak
// into the next. COM must already be initialized on the calling thread.
Windows::ComRef<IADsPathname> GetPathManager() {
  Windows::ComRef<IADsPathname> pathname;
  CheckComResult(COMMON_ERROR_SITE,
                 Windows::detail::g_com_calls.CoCreateInstance(CLSID_Pathname, nullptr, CLSCTX_INPROC_SERVER,
                                                               IID_IADsPathname, pathname.put_void()));
  return pathname;
}

}  // namespace AppBackup
