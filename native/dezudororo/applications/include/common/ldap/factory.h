// The directory of one domain through ADSI: the domain controller located once (DsGetDcNameW), entries for
// DNs, subtree searches, the RootDSE's naming contexts, and objects bound for a caller's builder to create or
// edit. The factory makes no COM initialisation of its own.
//
//   auto factory = AppBackup::CreateLdapFactory(L"corp.example");
//   std::wstring configuration = factory->GetContextDn(AppBackup::LdapContext::Configuration);
//   std::vector<std::wstring> servers;
//   factory->SearchEntries(configuration, L"(objectClass=msExchExchangeServer)", 0, servers);
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/applications/include/common/ldap/adsi.h"
#include "dezudororo/applications/include/common/ldap/entry.h"

namespace AppBackup {

enum class LdapContext : std::int32_t { Default = 0, RootDomain = 1, Configuration = 2, Schema = 3 };

// What CreateEntryImpl and EditEntryImpl hand to a builder; the container is released before the object.
struct LdapEntryBuildState {
  Windows::ComRef<IADs> object;
  Windows::ComRef<IADsContainer> container;  // creation only
  std::int32_t flag = 0;
  std::wstring relative_name;  // creation only
  std::wstring distinguished_name;
  std::shared_ptr<const std::wstring> server_path;
  std::uint32_t existing = 0;  // 1 when made by EditEntryImpl
};

// The caller's builder object, which the factory hands back unchanged.
class LdapEntryBuilder {
 public:
  virtual ~LdapEntryBuilder() = default;
};

class LdapEntryBuilderMaker {
 public:
  virtual ~LdapEntryBuilderMaker() = default;
  virtual std::unique_ptr<LdapEntryBuilder> Make(std::shared_ptr<LdapEntryBuildState> state) const = 0;
};

class LdapFactory {
 public:
  virtual ~LdapFactory() = default;
  // The RootDSE's naming context, empty when absent; 0x15D0066 for another value.
  virtual std::wstring GetContextDn(LdapContext context) = 0;
  // The entry for dn; a first read that fails makes the factory locate its controller again.
  virtual std::unique_ptr<LdapEntry> GetEntry(const std::wstring& dn) = 0;
  virtual std::unique_ptr<LdapEntryBuilder> CreateEntryImpl(const std::wstring& parent_dn,
                                                            const std::wstring& relative_name,
                                                            const std::wstring& class_name, std::int32_t flag,
                                                            const LdapEntryBuilderMaker& maker) = 0;
  virtual std::unique_ptr<LdapEntryBuilder> EditEntryImpl(const std::wstring& dn,
                                                          const LdapEntryBuilderMaker& maker) = 0;
  // The DNs below base matching the filter (subtree), at most size_limit (0: the server's limit); cleared
  // first.
  virtual void SearchEntries(const std::wstring& base_dn, const std::wstring& filter,
                             std::uint32_t size_limit, std::vector<std::wstring>& dns) = 0;
};

// An empty domain is the machine's DNS domain; an empty user name binds in the caller's own context.
std::unique_ptr<LdapFactory> CreateLdapFactory(const LdapCredentials& credentials,
                                               const std::wstring& domain);
std::unique_ptr<LdapFactory> CreateLdapFactory(const std::wstring& domain);

}  // namespace AppBackup
