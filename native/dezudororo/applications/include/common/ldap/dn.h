// Distinguished names as lists of RDNs, root first: CN=a,OU=b,DC=c is held as DC=c, OU=b, CN=a. Parsing,
// escaping and joining are the ADSI Pathname object's, so the syntax is ADSI's; only the attribute types of
// the table below parse.
//
//   AppBackup::LdapDnType dn = AppBackup::ParseDnText(L"CN=Smith\\, John,DC=corp");
//   dn.back().GetValue();   // L"Smith, John"
//   dn.GetString();         // L"CN=Smith\\, John,DC=corp"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AppBackup {

// The accepted attribute types.
enum LdapRdnAttribute : std::int32_t {
  kRdnDc = 0,
  kRdnCn = 1,
  kRdnOu = 2,
  kRdnO = 3,
  kRdnStreet = 4,
  kRdnL = 5,
  kRdnSt = 6,
  kRdnC = 7,
  kRdnUid = 8,
};

class LdapRdnType {
 public:
  // An empty value throws 0x15D0075.
  LdapRdnType(std::int32_t attribute, std::wstring value);
  std::int32_t GetAttribute() const { return attribute_; }
  // The value without escapes.
  std::wstring GetValue() const { return value_; }
  // The escaped RDN: type name, "=", value; 0x15D0002 for an id outside the table.
  std::wstring GetString() const;

 private:
  std::int32_t attribute_;
  std::wstring value_;
};

class LdapDnType : public std::vector<LdapRdnType> {
 public:
  using std::vector<LdapRdnType>::vector;
  // The DN text, leaf first, as ADSI formats an X.500 DN.
  std::wstring GetString() const;
};

// 0x15D0075 for a text ADSI rejects, an unescaped "= ", an RDN without "=", a type outside the table or a
// value that does not survive escaping; 0x15D0076 with the ADSI error chain for other Pathname failures.
LdapDnType ParseDnText(const std::wstring& text);
std::vector<LdapDnType> ParseDnTexts(const std::vector<std::wstring>& texts);
// The leaf RDN's value; empty for a DN without RDNs.
std::wstring GetLastRdnValue(const std::wstring& text);

}  // namespace AppBackup
