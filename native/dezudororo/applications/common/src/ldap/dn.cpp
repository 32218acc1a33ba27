// Distinguished names through the ADSI Pathname object.
#include "dezudororo/applications/include/common/ldap/dn.h"

#include <array>
#include <utility>

#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/ldap/adsi.h"
#include "dezudororo/applications/include/common/utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

// The position in this array is the attribute id kept in LdapRdnType, so reordering it changes the
// meaning of every id. CheckRdnValue also relies on entry 0 as its probe prefix.
constexpr std::array<const wchar_t*, 9> kRdnAttributeNames = {L"DC", L"CN", L"OU", L"O",  L"STREET",
                                                              L"L",  L"ST", L"C",  L"UID"};

Common::Error SyntaxError(const Common::ErrorLocation& site) {
  return Common::MakeErrorWithMessage(
      site, kLdapSyntaxCode, Common::GetMessageText(CustomActionFramework::Msg::AppBackupLdapSyntax));
}

Windows::ComBstr Bstr(const std::wstring& text) {
  return Windows::ComBstr(text);
}

std::wstring GetRdnAttrName(std::int32_t attribute) {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (attribute < 0 || static_cast<std::size_t>(attribute) >= kRdnAttributeNames.size()) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kApplicationBackupFailedCode,
                                       Common::GetMessageText(CustomActionFramework::Msg::AppBackupFailed));
  }
  return kRdnAttributeNames[static_cast<std::size_t>(attribute)];
}

std::int32_t FindRdnAttrId(const std::wstring& type) {
  // Upper-casing makes the match ignore case: "ou" finds L"OU" and gives 2. A type outside the
  // table is a syntax error.
  const std::wstring upper = ToUpper(type);
  for (std::size_t id = 0; id < kRdnAttributeNames.size(); ++id) {
    if (upper == kRdnAttributeNames[id]) return static_cast<std::int32_t>(id);
  }
  throw SyntaxError(COMMON_ERROR_SITE);
}

void SplitRdnString(const std::wstring& element, std::wstring& type, std::wstring& value) {
  // Only the first equals sign splits, so "CN=a=b" gives type "CN" and value "a=b". An empty type
  // gets through here and is refused by FindRdnAttrId.
  const std::size_t equals = element.find(L'=');
  if (equals == std::wstring::npos) throw SyntaxError(COMMON_ERROR_SITE);
  type = element.substr(0, equals);
  value = element.substr(equals + 1);
}

std::wstring Retrieve(IADsPathname* pathname, long format) {
  Windows::ComBstr text;
  CheckComResult(COMMON_ERROR_SITE, pathname->Retrieve(format, text.put()));
  return text.str();
}

// The value (still escaped) is one ADSI keeps as it is, or one that escaping changes and unescaping keeps.
Common::Error CheckRdnValue(const std::wstring& value) {
  // The value is tried under "DC=" whatever its real attribute is, so the verdict depends on the
  // value alone.
  const std::wstring prefix = std::wstring(kRdnAttributeNames[0]) + L"=";
  const std::wstring candidate = prefix + value;
  const auto pathname = GetPathManager();
  const HRESULT set = pathname->Set(Bstr(candidate).get(), ADS_SETTYPE_DN);
  // A value that ADSI refuses comes back as a syntax error with the ADSI error as its cause; the
  // other COM failures in this function throw.
  if (FAILED(set)) return AttachAdsiError(SyntaxError(COMMON_ERROR_SITE), set);
  Windows::ComBstr escaped;
  CheckComResult(COMMON_ERROR_SITE, pathname->GetEscapedElement(0, Bstr(candidate).get(), escaped.put()));
  // Escaping had nothing to change, so the value holds no special characters and is accepted.
  if (escaped.str() == candidate) return {};
  // From here the value contains something that escaping touches. It is read back once unescaped
  // and once escaped; if the prefix is lost or both readings agree, the value is refused.
  CheckComResult(COMMON_ERROR_SITE, pathname->put_EscapedMode(ADS_ESCAPEDMODE_OFF_EX));
  const std::wstring unescaped = Retrieve(pathname.get(), ADS_FORMAT_X500_DN);
  if (unescaped.find(prefix) == std::wstring::npos) return SyntaxError(COMMON_ERROR_SITE);
  CheckComResult(COMMON_ERROR_SITE, pathname->put_EscapedMode(ADS_ESCAPEDMODE_ON));
  if (Retrieve(pathname.get(), ADS_FORMAT_X500_DN) == unescaped) return SyntaxError(COMMON_ERROR_SITE);
  return {};
}

std::wstring GetRdnValueNonEscaped(const std::wstring& element) {
  const auto pathname = GetPathManager();
  CheckComResult(COMMON_ERROR_SITE, pathname->Set(Bstr(element).get(), ADS_SETTYPE_DN));
  // Drops the attribute name from the output, so "CN=Sales" gives "Sales". Both settings act on
  // Retrieve and so have to come before it.
  CheckComResult(COMMON_ERROR_SITE, pathname->SetDisplayType(ADS_DISPLAY_VALUE_ONLY));
  CheckComResult(COMMON_ERROR_SITE, pathname->put_EscapedMode(ADS_ESCAPEDMODE_OFF_EX));
  return Retrieve(pathname.get(), ADS_FORMAT_X500_DN);
}

LdapRdnType RdnFromElement(const std::wstring& element) {
  std::wstring type;
  std::wstring value;
  // The checks run on the text while it is still escaped; the stored value is unescaped and gets
  // its escapes back in LdapRdnType::GetString.
  SplitRdnString(element, type, value);
  const std::int32_t id = FindRdnAttrId(type);
  if (const Common::Error error = CheckRdnValue(value)) throw error;
  return LdapRdnType(id, GetRdnValueNonEscaped(element));
}

// The RDNs root first, or the error that ended the parse.
Common::Error RdnSplit(const std::wstring& text, LdapDnType& dn) {
  // Refuses a value that starts with a space: "CN= x" fails, while "CN=a\= b" passes because that
  // equals sign is escaped. Testing at != 0 first keeps text[at - 1] inside the string.
  for (std::size_t at = text.find(L"= "); at != std::wstring::npos; at = text.find(L"= ", at + 1)) {
    if (at != 0 && text[at - 1] != L'\\') return SyntaxError(COMMON_ERROR_SITE);
  }
  const auto pathname = GetPathManager();
  const HRESULT set = pathname->Set(Bstr(text).get(), ADS_SETTYPE_DN);
  // A malformed path is returned as a syntax error, while any other failure of Set throws.
  if (set == E_ADS_BAD_PATHNAME) return SyntaxError(COMMON_ERROR_SITE);
  CheckComResult(COMMON_ERROR_SITE, set);
  long count = 0;
  CheckComResult(COMMON_ERROR_SITE, pathname->GetNumElements(&count));
  // ADSI numbers elements from the leaf, so counting down puts the root first: "CN=a,DC=b,DC=c" is
  // stored as DC=c, DC=b, CN=a.
  for (long index = count - 1; index >= 0; --index) {
    Windows::ComBstr element;
    CheckComResult(COMMON_ERROR_SITE, pathname->GetElement(index, element.put()));
    dn.push_back(RdnFromElement(element.str()));
  }
  return {};
}

}  // namespace

LdapRdnType::LdapRdnType(std::int32_t attribute, std::wstring value)
    : attribute_(attribute), value_(std::move(value)) {
  // Tests the member because the parameter has been moved from. No RDN can be constructed with an
  // empty value.
  if (value_.empty()) throw SyntaxError(COMMON_ERROR_SITE);
}

std::wstring LdapRdnType::GetString() const {
  const std::wstring element = GetRdnAttrName(attribute_) + L"=" + value_;
  const auto pathname = GetPathManager();
  Windows::ComBstr escaped;
  CheckComResult(COMMON_ERROR_SITE, pathname->GetEscapedElement(0, Bstr(element).get(), escaped.put()));
  return escaped.str();
}

// Undoes RdnSplit: each element is added at the leaf end, so walking the root-first list rebuilds
// the usual leaf-first text. Another order would give a different name.
std::wstring LdapDnType::GetString() const {
  const auto pathname = GetPathManager();
  for (const LdapRdnType& rdn : *this) {
    CheckComResult(COMMON_ERROR_SITE, pathname->AddLeafElement(Bstr(rdn.GetString()).get()));
  }
  return Retrieve(pathname.get(), ADS_FORMAT_X500_DN);
}

LdapDnType ParseDnText(const std::wstring& text) {
  // Filled locally, so a parse that fails halfway leaves nothing behind for the caller.
  LdapDnType dn;
  if (const Common::Error error = RdnSplit(text, dn)) throw error;
  return dn;
}

std::vector<LdapDnType> ParseDnTexts(const std::vector<std::wstring>& texts) {
  std::vector<LdapDnType> dns;
  dns.reserve(texts.size());
  // One malformed text throws and discards the whole list; otherwise the result keeps the input
  // order.
  for (const std::wstring& text : texts) dns.push_back(ParseDnText(text));
  return dns;
}

std::wstring GetLastRdnValue(const std::wstring& text) {
  const LdapDnType dn = ParseDnText(text);
  // The list runs root first, so back() is the leaf: "CN=Sales,DC=corp" gives "Sales".
  return dn.empty() ? std::wstring() : dn.back().GetValue();
}

}  // namespace AppBackup
