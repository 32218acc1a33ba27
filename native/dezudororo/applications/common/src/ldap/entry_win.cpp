// LdapEntryWin: one directory object through ADSI, bound anew by every operation.
#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/ldap/adsi.h"
#include "dezudororo/applications/include/common/ldap/entry.h"
#include "dezudororo/applications/include/common/utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr HRESULT kNoSuchObject = static_cast<HRESULT>(0x80072030);
constexpr HRESULT kNoSuchDomain = static_cast<HRESULT>(0x8007054B);
// Number of values requested per round trip in GetStringListParameter.
constexpr long kRangeSize = 1000;
// The parts of a security descriptor written into the SDDL text; a part left out here is missing
// from the string.
constexpr SECURITY_INFORMATION kSddlInformation = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                  DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                                  LABEL_SECURITY_INFORMATION;

const wchar_t* Text(std::uint32_t key) {
  return Common::GetMessageText(key);
}

// A variant cleared on every way out.
struct Variant {
  VARIANT value;
  Variant() { VariantInit(&value); }
  ~Variant() { VariantClear(&value); }
  // A copy would make two destructors clear the same string, array or interface pointer.
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  // Hands out the inner VARIANT, so &read can go straight to a COM out parameter. It does not
  // clear an earlier value first, which is why the loops below declare a fresh Variant in each
  // pass.
  VARIANT* operator&() { return &value; }
};

std::int32_t Signed(HRESULT result) {
  return static_cast<std::int32_t>(result);
}

}  // namespace

// Every path ends in a throw. A missing domain and a missing object get their own codes so that
// callers can tell them apart; any other result is reported as a failed bind, with the HRESULT in
// the message.
void ThrowBindingError(const Common::ErrorLocation& site, const std::wstring& dn, HRESULT result) {
  Common::Error error;
  if (result == kNoSuchDomain) {
    error = MakeErrorFromMessage(site, kLdapDomainMissingCode, Text(Msg::AppBackupLdapDomainMissing), dn);
  } else if (result == kNoSuchObject) {
    error = MakeErrorFromMessage(site, kLdapObjectMissingCode, Text(Msg::AppBackupLdapObjectMissing), dn);
  } else {
    error = MakeErrorFromMessage(site, kLdapBindFailedCode, Text(Msg::AppBackupLdapBindFailed), dn,
                                 Signed(result));
  }
  throw AttachAdsiError(error, result);
}

std::wstring MakeObjectPath(const std::wstring& server_path, const std::wstring& dn) {
  // Only the name is escaped. A slash separates the parts of an ADSI path, so one inside the name
  // would split it, while those in server_path have to keep working as separators.
  return server_path + EscapeSlashes(dn);
}

HRESULT OpenDirectoryObject(const LdapCredentials& credentials, const std::wstring& path, REFIID iid,
                            void** object) {
  // Without a user name both credentials go in as null, a password is ignored, and ADSI binds as
  // the identity of the calling thread.
  const bool with_user = !credentials.first.empty();
  return Adsi::detail::g_adsi_calls.ADsOpenObject(
      path.c_str(), with_user ? credentials.first.c_str() : nullptr,
      with_user ? credentials.second.c_str() : nullptr, ADS_SECURE_AUTHENTICATION, iid, object);
}

namespace {

// Reports the expected type by name and the received one by its VARTYPE number, so a string found
// in place of a number shows as 8.
[[noreturn]] void ThrowTypeMismatch(const Common::ErrorLocation& site, const wchar_t* type,
                                    const std::wstring& name, const std::wstring& dn, VARTYPE variant_type) {
  throw MakeErrorFromMessage(site, kLdapTypeMismatchCode, Text(Msg::AppBackupLdapTypeMismatch), type, name,
                             dn, static_cast<std::int32_t>(variant_type));
}

// The HRESULT goes into the message and also into the attached ADSI chain, where AttachAdsiError
// can recognize an authentication failure.
[[noreturn]] void ThrowPropertyReadError(const Common::ErrorLocation& site, const std::wstring& name,
                                         const wchar_t* type, const std::wstring& dn, HRESULT result) {
  throw AttachAdsiError(
      MakeErrorFromMessage(site, kLdapPropertyReadFailedCode, Text(Msg::AppBackupLdapPropertyReadFailed),
                           name, type, dn, Signed(result)),
      result);
}

// One error of the child enumeration naming the container, with the HRESULT and its ADSI chain.
[[noreturn]] void ThrowEnumError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t key,
                                 const std::wstring& dn, HRESULT result) {
  throw AttachAdsiError(MakeErrorFromMessage(site, code, Text(key), dn, Signed(result)), result);
}

// The bytes of a one-dimensional byte array from index 0 to its upper bound.
std::vector<std::uint8_t> ArrayBytes(SAFEARRAY* array, long upper, const Common::ErrorLocation& site,
                                     const std::wstring& name, const wchar_t* type, const std::wstring& dn) {
  std::vector<std::uint8_t> bytes;
  // The upper bound is inclusive: 15 reads 16 bytes, and -1, the bound of an empty array, reads
  // none. The index starts at 0, so an array with another lower bound does not fit.
  for (long index = 0; index <= upper; ++index) {
    std::uint8_t byte = 0;
    const HRESULT got = SafeArrayGetElement(array, &index, &byte);
    if (FAILED(got)) ThrowPropertyReadError(site, name, type, dn, got);
    bytes.push_back(byte);
  }
  return bytes;
}

// Keeps just the credentials, the name and the server path, and no open COM object, so each read
// sees the directory as it is at that moment. The typed getters share one contract: false means
// the attribute is absent or empty, true means the output was set, and a wrong type or a failed
// read throws. On false the output keeps its old value, except in GetStringListParameter, which
// clears its list first.
class LdapEntryWin final : public LdapEntry {
 public:
  LdapEntryWin(LdapCredentials credentials, std::wstring dn, std::shared_ptr<const std::wstring> server_path)
      : credentials_(std::move(credentials)), dn_(std::move(dn)), server_path_(std::move(server_path)) {}

  const std::wstring& GetDn() const override { return dn_; }

  bool IsExist() const override {
    Windows::ComRef<IADs> object;
    const HRESULT result = Open(IID_IADs, object.put_void());
    if (result == S_OK) return true;
    // A missing object is an answer and not an error. A missing domain is not treated that way and
    // goes on to throw.
    if (result == kNoSuchObject || SUCCEEDED(result)) return false;
    ThrowBindingError(COMMON_ERROR_SITE, dn_, result);
  }

  std::wstring GetObjectCategory() const override {
    std::wstring category;
    // The returned flag is dropped, so an object without a category gives an empty string.
    GetStringParameter(L"objectCategory", category);
    return category;
  }

  void GetChildrenAsDns(std::vector<LdapDnType>& children) const override {
    std::vector<std::wstring> texts;
    // The fresh local list matters: GetChildren leaves its argument untouched when there is no
    // enumerator, and here that case empties children.
    GetChildren(texts);
    children = ParseDnTexts(texts);
  }

  void GetChildren(std::vector<std::wstring>& children) const override;

  bool GetBooleanParameter(const std::wstring& name, bool& value) const override {
    const wchar_t* type = Text(Msg::AppBackupTypeBoolean);
    Variant read;
    if (!GetParameter(name, &read, type)) return false;
    if (read.value.vt != VT_BOOL) ThrowTypeMismatch(COMMON_ERROR_SITE, type, name, dn_, read.value.vt);
    // VARIANT_TRUE is -1, so the test is against zero and not against 1.
    value = read.value.boolVal != 0;
    return true;
  }

  bool GetDwordParameter(const std::wstring& name, std::uint32_t& value) const override {
    const wchar_t* type = Text(Msg::AppBackupTypeDword);
    Variant read;
    if (!GetParameter(name, &read, type)) return false;
    // A signed value is accepted when it is not negative; -1 throws a type mismatch and does not
    // turn into 4294967295.
    if (read.value.vt == VT_I4 && read.value.lVal >= 0) {
      value = static_cast<std::uint32_t>(read.value.lVal);
    } else if (read.value.vt == VT_UI4) {
      value = read.value.ulVal;
    } else {
      ThrowTypeMismatch(COMMON_ERROR_SITE, type, name, dn_, read.value.vt);
    }
    return true;
  }

  bool GetQwordParameter(const std::wstring& name, std::uint64_t& value) const override;

  bool GetStringParameter(const std::wstring& name, std::wstring& value) const override {
    const wchar_t* type = Text(Msg::AppBackupTypeString);
    Variant read;
    if (!GetParameter(name, &read, type)) return false;
    if (read.value.vt != VT_BSTR) ThrowTypeMismatch(COMMON_ERROR_SITE, type, name, dn_, read.value.vt);
    // The length comes from the BSTR itself, so embedded nulls are kept.
    value.assign(read.value.bstrVal, SysStringLen(read.value.bstrVal));
    return true;
  }

  bool GetDnParameter(const std::wstring& name, LdapDnType& value) const override {
    std::wstring text;
    if (!GetStringParameter(name, text)) return false;
    // Malformed text throws from the parser and leaves value unchanged.
    value = ParseDnText(text);
    return true;
  }

  bool GetStringListParameter(const std::wstring& name, std::vector<std::wstring>& values) const override;

  bool GetDnListParameter(const std::wstring& name, std::vector<LdapDnType>& values) const override {
    std::vector<std::wstring> texts;
    if (!GetStringListParameter(name, texts)) return false;
    values = ParseDnTexts(texts);
    return true;
  }

  bool GetGuidParameter(const std::wstring& name, GUID& value) const override {
    // Taken once, so every error raised in this method names the same place.
    const Common::ErrorLocation site = COMMON_ERROR_SITE;
    const wchar_t* type = Text(Msg::AppBackupTypeGuid);
    Variant read;
    if (!GetParameter(name, &read, type)) return false;
    if (read.value.vt != (VT_ARRAY | VT_UI1)) ThrowTypeMismatch(site, type, name, dn_, read.value.vt);
    long upper = 0;
    const HRESULT bound = SafeArrayGetUBound(read.value.parray, 1, &upper);
    if (FAILED(bound)) ThrowPropertyReadError(site, name, type, dn_, bound);
    // An upper bound of 15 means 16 bytes, the size of a GUID. The memcpy below depends on it, as
    // a shorter array would make it read past the end of bytes.
    if (upper != 15) ThrowTypeMismatch(site, type, name, dn_, read.value.vt);
    const std::vector<std::uint8_t> bytes = ArrayBytes(read.value.parray, upper, site, name, type, dn_);
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
  }

  bool GetSecurityDescriptorParameter(const std::wstring& name, std::wstring& sddl) const override;

 private:
  HRESULT Open(REFIID iid, void** object) const {
    // The path is put together again for each bind from the shared server path and this entry's
    // name.
    return OpenDirectoryObject(credentials_, MakeObjectPath(*server_path_, dn_), iid, object);
  }
  // Unlike IsExist, treats a missing object as an error, so reading an attribute of one throws.
  Windows::ComRef<IADs> Bind(const Common::ErrorLocation& site) const {
    Windows::ComRef<IADs> object;
    const HRESULT result = Open(IID_IADs, object.put_void());
    if (FAILED(result)) ThrowBindingError(site, dn_, result);
    return object;
  }
  // The attribute into read: false when absent or empty.
  bool GetParameter(const std::wstring& name, VARIANT* read, const wchar_t* type) const {
    const Common::ErrorLocation site = COMMON_ERROR_SITE;
    const Windows::ComRef<IADs> object = Bind(site);
    const HRESULT got = object->Get(Windows::ComBstr(name).get(), read);
    // An unset attribute is an expected outcome and is told apart from real failures before the
    // general check.
    if (got == E_ADS_PROPERTY_NOT_FOUND) return false;
    if (FAILED(got)) ThrowPropertyReadError(site, name, type, dn_, got);
    return read->vt != VT_EMPTY;
  }

  LdapCredentials credentials_;
  std::wstring dn_;
  std::shared_ptr<const std::wstring> server_path_;
};

bool LdapEntryWin::GetQwordParameter(const std::wstring& name, std::uint64_t& value) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  const wchar_t* type = Text(Msg::AppBackupTypeQword);
  Variant read;
  if (!GetParameter(name, &read, type)) return false;
  // Handles the plain 64-bit variants first; a negative VT_I8 matches no branch and ends as a type
  // mismatch.
  if (read.value.vt == VT_I8 && read.value.llVal >= 0) {
    value = static_cast<std::uint64_t>(read.value.llVal);
  } else if (read.value.vt == VT_UI8) {
    value = read.value.ullVal;
  } else if (read.value.vt == VT_DISPATCH && read.value.pdispVal != nullptr) {
    Windows::ComRef<IADsLargeInteger> large;
    // ADSI can deliver a 64-bit attribute as an object that exposes two signed 32-bit halves.
    HRESULT result = read.value.pdispVal->QueryInterface(IID_IADsLargeInteger, large.put_void());
    if (FAILED(result)) ThrowPropertyReadError(site, name, type, dn_, result);
    long high = 0;
    long low = 0;
    if (FAILED(result = large->get_HighPart(&high))) ThrowPropertyReadError(site, name, type, dn_, result);
    if (FAILED(result = large->get_LowPart(&low))) ThrowPropertyReadError(site, name, type, dn_, result);
    // Both halves pass through uint32_t first. With high 1 and low -1 the result is 0x1FFFFFFFF;
    // without the cast the low half would be sign-extended and overwrite the upper 32 bits with
    // ones.
    const std::uint64_t combined = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
                                   static_cast<std::uint32_t>(low);
    // A set top bit would be a negative number, refused here just as it is for VT_I8.
    if (static_cast<std::int64_t>(combined) < 0) ThrowTypeMismatch(site, type, name, dn_, read.value.vt);
    value = combined;
  } else {
    ThrowTypeMismatch(site, type, name, dn_, read.value.vt);
  }
  return true;
}

// Reads a multi-valued attribute in slices, because a directory server may cap how many values it
// returns at once. For "member" the requests are "member;range=0-999", then
// "member;range=1000-1999", and so on until a slice comes back short, single or absent.
bool LdapEntryWin::GetStringListParameter(const std::wstring& name, std::vector<std::wstring>& values) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  const wchar_t* item_type = Text(Msg::AppBackupTypeStringListItem);
  values.clear();
  // One binding serves the whole loop: GetInfoEx loads a slice into this object's property cache,
  // and the Get below has to read from that same cache.
  const Windows::ComRef<IADs> object = Bind(site);
  for (long first = 0;; first += kRangeSize) {
    std::wstring ranged =
        name + L";range=" + std::to_wstring(first) + L"-" + std::to_wstring(first + kRangeSize - 1);
    // ADsBuildVarArrayStr takes pointers to writable text, hence the non-const string and data().
    LPWSTR names[] = {ranged.data()};
    Variant request;
    HRESULT result = Adsi::detail::g_adsi_calls.ADsBuildVarArrayStr(names, 1, &request);
    if (FAILED(result)) ThrowPropertyReadError(site, name, item_type, dn_, result);
    // Replaces the cached slice with the next one. Without this call Get would not see the
    // requested range.
    if (FAILED(result = object->GetInfoEx(request.value, 0))) {
      ThrowPropertyReadError(site, name, item_type, dn_, result);
    }
    Variant read;
    // Asks for the plain attribute name, without the range suffix used in the request.
    result = object->Get(Windows::ComBstr(name).get(), &read);
    // A later range reported absent ends a list whose count is a multiple of the range.
    if (result == E_ADS_PROPERTY_NOT_FOUND) return first != 0;
    if (FAILED(result)) ThrowPropertyReadError(site, name, item_type, dn_, result);
    // A slice with one value arrives as a bare string and not as an array. It must be the last, as
    // with 1001 values, where the second slice holds one.
    if (read.value.vt == VT_BSTR) {
      values.emplace_back(read.value.bstrVal, SysStringLen(read.value.bstrVal));
      return true;
    }
    if (read.value.vt != (VT_ARRAY | VT_VARIANT)) {
      ThrowTypeMismatch(site, Text(Msg::AppBackupTypeStringList), name, dn_, read.value.vt);
    }
    long upper = -1;
    if (FAILED(result = SafeArrayGetUBound(read.value.parray, 1, &upper))) {
      ThrowPropertyReadError(site, name, item_type, dn_, result);
    }
    // An empty array has an upper bound of -1, which makes the count 0 and skips the loop.
    values.reserve(values.size() + static_cast<std::size_t>(upper + 1));
    for (long index = 0; index <= upper; ++index) {
      Variant item;
      if (FAILED(result = SafeArrayGetElement(read.value.parray, &index, &item))) {
        ThrowPropertyReadError(site, name, item_type, dn_, result);
      }
      if (item.value.vt != VT_BSTR) ThrowTypeMismatch(site, item_type, name, dn_, item.value.vt);
      values.emplace_back(item.value.bstrVal, SysStringLen(item.value.bstrVal));
    }
    // A full slice has an upper bound of 999 and may have a successor. With 2500 values the third
    // slice ends at 499, which stops the loop.
    if (upper < kRangeSize - 1) return true;
  }
}

// Lists the distinguished names of the direct children. The caller's list is replaced only after
// the enumeration has run to its end, so an exception on the way leaves it as it was.
void LdapEntryWin::GetChildren(std::vector<std::wstring>& children) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  Windows::ComRef<IADsContainer> container;
  // Binds through IADsContainer and not through Bind, since enumeration needs that interface; an
  // object that cannot supply it ends as a binding error.
  HRESULT result = Open(IID_IADsContainer, container.put_void());
  if (FAILED(result)) ThrowBindingError(site, dn_, result);
  Windows::ComRef<IUnknown> unknown;
  result = container->get__NewEnum(unknown.put());
  // Nothing to enumerate: returns with children untouched, not emptied.
  if (result == E_ADS_PROPERTY_NOT_FOUND) return;
  if (FAILED(result))
    ThrowEnumError(site, kLdapEnumStartFailedCode, Msg::AppBackupLdapEnumStartFailed, dn_, result);
  Windows::ComRef<IEnumVARIANT> enumerator;
  result = unknown->QueryInterface(IID_IEnumVARIANT, enumerator.put_void());
  if (FAILED(result)) {
    ThrowEnumError(site, kLdapEnumUnsupportedCode, Msg::AppBackupLdapEnumUnsupported, dn_, result);
  }
  std::vector<std::wstring> found;
  for (;;) {
    // Declared inside the loop so that each child object is released before the next one is
    // fetched.
    Variant item;
    ULONG fetched = 0;
    // The end of the list is reported as S_FALSE, which is a success code, so the fetched count
    // and not the result decides when to stop.
    result = enumerator->Next(1, &item, &fetched);
    if (FAILED(result)) ThrowEnumError(site, kLdapEnumFailedCode, Msg::AppBackupLdapEnumFailed, dn_, result);
    if (fetched == 0) break;
    if (fetched != 1) ThrowEnumError(site, kLdapEnumFailedCode, Msg::AppBackupLdapEnumFailed, dn_, result);
    // A null object pointer is refused along with wrong types, as the QueryInterface call below
    // would dereference it.
    if (item.value.vt != VT_DISPATCH || item.value.pdispVal == nullptr) {
      throw MakeErrorFromMessage(site, kLdapEnumItemTypeCode, Text(Msg::AppBackupLdapEnumItemType), dn_,
                                 static_cast<std::int32_t>(item.value.vt));
    }
    Windows::ComRef<IADs> child;
    result = item.value.pdispVal->QueryInterface(IID_IADs, child.put_void());
    if (FAILED(result)) {
      ThrowEnumError(site, kLdapEnumItemUnsupportedCode, Msg::AppBackupLdapEnumItemUnsupported, dn_, result);
    }
    Variant name;
    // The enumerator hands out objects and not names, so the name is read from each child as an
    // attribute.
    result = child->Get(Windows::ComBstr(L"distinguishedName").get(), &name);
    if (FAILED(result))
      ThrowEnumError(site, kLdapItemDnFailedCode, Msg::AppBackupLdapItemDnFailed, dn_, result);
    if (name.value.vt != VT_BSTR) {
      throw MakeErrorFromMessage(site, kLdapItemDnNotStringCode, Text(Msg::AppBackupLdapItemDnNotString), dn_,
                                 static_cast<std::int32_t>(name.value.vt));
    }
    found.emplace_back(name.value.bstrVal, SysStringLen(name.value.bstrVal));
  }
  children = std::move(found);
}

// Converts in three steps: the attribute arrives as a COM object, the ADSI security utility turns
// it into a raw binary descriptor, and Windows renders that as SDDL text. sddl is assigned after
// the last step has succeeded.
bool LdapEntryWin::GetSecurityDescriptorParameter(const std::wstring& name, std::wstring& sddl) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  const wchar_t* type = Text(Msg::AppBackupTypeDispatch);
  const wchar_t* byte_type = Text(Msg::AppBackupTypeByte);
  Variant read;
  if (!GetParameter(name, &read, type)) return false;
  if (read.value.vt != VT_DISPATCH) ThrowTypeMismatch(site, type, name, dn_, read.value.vt);
  Windows::ComRef<IADsSecurityUtility> utility;
  CheckComResult(site, Windows::detail::g_com_calls.CoCreateInstance(
                           CLSID_ADsSecurityUtility, nullptr, CLSCTX_INPROC_SERVER, IID_IADsSecurityUtility,
                           utility.put_void()));
  Variant raw;
  // Asks for the raw form as a byte array; anything else fails the type check that follows.
  CheckComResult(site,
                 utility->ConvertSecurityDescriptor(read.value, ADS_SD_FORMAT_IID, ADS_SD_FORMAT_RAW, &raw));
  if (raw.value.vt != (VT_ARRAY | VT_UI1)) ThrowTypeMismatch(site, byte_type, name, dn_, raw.value.vt);
  long lower = 0;
  const HRESULT lower_result = SafeArrayGetLBound(raw.value.parray, 1, &lower);
  if (FAILED(lower_result)) {
    Common::Error error = Common::MakeErrorWithMessage(site, kComErrorCode, Text(Msg::AppBackupComError));
    // This branch attaches just the Windows code, without the ADSI chain that CheckComResult would
    // add.
    throw Common::Error::AddWindowsError(error, Signed(lower_result));
  }
  // ArrayBytes walks a single dimension from index 0, so any other shape has to be turned away
  // before it runs.
  if (SafeArrayGetDim(raw.value.parray) != 1 || lower != 0) {
    throw Common::MakeErrorWithMessage(site, kApplicationBackupFailedCode, Text(Msg::AppBackupFailed));
  }
  long upper = -1;
  const HRESULT upper_result = SafeArrayGetUBound(raw.value.parray, 1, &upper);
  if (FAILED(upper_result)) ThrowPropertyReadError(site, name, byte_type, dn_, upper_result);
  std::vector<std::uint8_t> bytes = ArrayBytes(raw.value.parray, upper, site, name, byte_type, dn_);
  LPWSTR text = nullptr;
  ULONG length = 0;
  // Allocates the text on the local heap and reports its length through the last argument; on
  // success this method has to free it.
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(bytes.data(), SDDL_REVISION_1, kSddlInformation,
                                                            &text, &length)) {
    // Read before anything else, since building the error may make calls that overwrite the
    // thread's last error.
    const DWORD last_error = GetLastError();
    Common::Error error = Common::MakeErrorWithMessage(site, kLdapConversionFailedCode,
                                                       Text(Msg::AppBackupLdapConversionFailed));
    throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(last_error));
  }
  // The length counts the terminator.
  sddl.assign(text, length > 0 && text[length - 1] == L'\0' ? length - 1 : length);
  // Comes after the assignment above, which copies out of this block.
  LocalFree(text);
  return true;
}

}  // namespace

// Stores copies of the credentials and the name, while the server path is shared between entries.
// Nothing is contacted here, so a wrong name or password shows up at the first operation.
std::unique_ptr<LdapEntry> MakeLdapEntryWin(const LdapCredentials& credentials, const std::wstring& dn,
                                            std::shared_ptr<const std::wstring> server_path) {
  return std::make_unique<LdapEntryWin>(credentials, dn, std::move(server_path));
}

}  // namespace AppBackup
