// LdapFactoryWin: the domain's controller, entries, searches and objects for builders through ADSI.
#include <windows.h>

#include <dsgetdc.h>
#include <dsrole.h>
#include <lm.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/ldap/factory.h"
#include "dezudororo/applications/include/common/platform/windows/machine.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/user_iterator.h"
#include "winex/utils.h"

namespace AppBackup {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr ULONG kDcFlags = DS_DIRECTORY_SERVICE_REQUIRED | DS_IS_DNS_NAME | DS_RETURN_DNS_NAME;
constexpr HRESULT kNoSuchObject = static_cast<HRESULT>(0x80072030);
constexpr std::array<const wchar_t*, 4> kContextAttributes = {
    L"defaultNamingContext", L"rootDomainNamingContext", L"configurationNamingContext",
    L"schemaNamingContext"};

std::wstring StripLeadingSlashes(const wchar_t* name) {
  std::wstring text = name != nullptr ? name : L"";
  return text.substr(std::min(text.find_first_not_of(L"\\/"), text.size()));
}

// The controller's name for domain, empty when the lookup fails; its status in status.
std::wstring FindController(const std::wstring& domain, ULONG flags, DWORD& status) {
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  status =
      Windows::detail::g_machine_calls.DsGetDcNameW(nullptr, domain.c_str(), nullptr, nullptr, flags, &info);
  if (status != ERROR_SUCCESS || info == nullptr) return {};
  std::wstring name = StripLeadingSlashes(info->DomainControllerName);
  Windows::FreeNetApibuffer(info);
  return name;
}

// The controller of the machine's primary DNS domain; empty when there is none.
std::wstring GetDcOfPrimaryDomain(ULONG flags) {
  PBYTE block = nullptr;
  if (Windows::detail::g_machine_calls.DsRoleGetPrimaryDomainInformation(
          nullptr, DsRolePrimaryDomainInfoBasic, &block) != ERROR_SUCCESS ||
      block == nullptr) {
    if (block != nullptr) Windows::detail::g_machine_calls.DsRoleFreeMemory(block);
    return {};
  }
  const auto* basic = reinterpret_cast<const DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(block);
  const std::wstring dns = basic->DomainNameDns != nullptr ? basic->DomainNameDns : L"";
  Windows::detail::g_machine_calls.DsRoleFreeMemory(block);
  if (dns.empty()) return {};
  DWORD status = 0;
  return FindController(dns, flags, status);
}

std::wstring ResolveLdapServerPath(const std::wstring& domain, bool force) {
  std::wstring server = domain;
  if (!Windows::IsDomainController()) {
    const ULONG flags = kDcFlags | (force ? DS_FORCE_REDISCOVERY : 0);
    DWORD status = 0;
    std::wstring found = FindController(domain, flags, status);
    if (status == ERROR_NO_SUCH_DOMAIN) found = GetDcOfPrimaryDomain(flags);
    if (!found.empty()) server = std::move(found);
  }
  return L"LDAP://" + server + L"/";
}

void CheckSearchResult(const Common::ErrorLocation& site, HRESULT result, const std::wstring& base,
                       const std::wstring& filter) {
  if (SUCCEEDED(result)) return;
  throw AttachAdsiError(MakeErrorFromMessage(site, kLdapSearchFailedCode,
                                             Common::GetMessageText(Msg::AppBackupLdapSearchFailed),
                                             static_cast<std::int32_t>(result), base, filter),
                        result);
}

class LdapFactoryWin final : public LdapFactory {
 public:
  LdapFactoryWin(LdapCredentials credentials, const std::wstring& domain)
      : credentials_(std::move(credentials)),
        domain_(domain.empty() ? GetCurrentDomainName() : domain),
        server_path_(std::make_shared<const std::wstring>(ResolveLdapServerPath(domain_, false))) {}

  std::wstring GetContextDn(LdapContext context) override {
    const auto index = static_cast<std::int32_t>(context);
    if (index < 0 || static_cast<std::size_t>(index) >= kContextAttributes.size()) {
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kLdapContextInvalidCode,
                                         Common::GetMessageText(Msg::AppBackupLdapContextInvalid));
    }
    std::wstring dn;
    GetEntry(L"RootDSE")->GetStringParameter(kContextAttributes[static_cast<std::size_t>(index)], dn);
    return dn;
  }

  std::unique_ptr<LdapEntry> GetEntry(const std::wstring& dn) override {
    std::unique_ptr<LdapEntry> entry = MakeLdapEntryWin(credentials_, dn, server_path_);
    ProbeEntry(*entry);
    return entry;
  }

  std::unique_ptr<LdapEntryBuilder> CreateEntryImpl(const std::wstring& parent_dn,
                                                    const std::wstring& relative_name,
                                                    const std::wstring& class_name, std::int32_t flag,
                                                    const LdapEntryBuilderMaker& maker) override {
    const Common::ErrorLocation site = COMMON_ERROR_SITE;
    auto state = std::make_shared<LdapEntryBuildState>();
    CheckComResult(site, OpenDirectoryObject(credentials_, *server_path_ + parent_dn, IID_IADsContainer,
                                             state->container.put_void()));
    Windows::ComRef<IDispatch> made;
    CheckComResult(site, state->container->Create(Windows::ComBstr(class_name).get(),
                                                  Windows::ComBstr(relative_name).get(), made.put()));
    CheckComResult(site, made->QueryInterface(IID_IADs, state->object.put_void()));
    LdapDnType dn = ParseDnText(parent_dn);
    for (LdapRdnType& rdn : ParseDnText(relative_name)) dn.push_back(std::move(rdn));
    state->distinguished_name = dn.GetString();
    state->relative_name = relative_name;
    state->server_path = server_path_;
    state->flag = flag;
    return maker.Make(state);
  }

  std::unique_ptr<LdapEntryBuilder> EditEntryImpl(const std::wstring& dn,
                                                  const LdapEntryBuilderMaker& maker) override {
    const Common::ErrorLocation site = COMMON_ERROR_SITE;
    auto state = std::make_shared<LdapEntryBuildState>();
    const std::shared_ptr<const std::wstring> bound_path = server_path_;
    ProbeEntry(*MakeLdapEntryWin(credentials_, dn, bound_path));
    const HRESULT result = OpenDirectoryObject(credentials_, MakeObjectPath(*bound_path, dn), IID_IADs,
                                               state->object.put_void());
    if (result == kNoSuchObject) ThrowBindingError(site, dn, result);
    CheckComResult(site, result);
    state->distinguished_name = dn;
    state->server_path = server_path_;
    state->existing = 1;
    return maker.Make(state);
  }

  void SearchEntries(const std::wstring& base_dn, const std::wstring& filter, std::uint32_t size_limit,
                     std::vector<std::wstring>& dns) override;

 private:
  // A first read of the entry; when it fails the controller is located again (with rediscovery) for the
  // entries made after it.
  void ProbeEntry(const LdapEntry& entry) {
    try {
      entry.GetObjectCategory();
    } catch (const Common::Error&) {
      server_path_ = std::make_shared<const std::wstring>(ResolveLdapServerPath(domain_, true));
    }
  }

  LdapCredentials credentials_;
  std::wstring domain_;
  std::shared_ptr<const std::wstring> server_path_;
};

void LdapFactoryWin::SearchEntries(const std::wstring& base_dn, const std::wstring& filter,
                                   std::uint32_t size_limit, std::vector<std::wstring>& dns) {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  dns.clear();
  Windows::ComRef<IDirectorySearch> search;
  const HRESULT bound = OpenDirectoryObject(credentials_, MakeObjectPath(*server_path_, base_dn),
                                            IID_IDirectorySearch, search.put_void());
  if (FAILED(bound)) ThrowBindingError(site, base_dn, bound);
  ADS_SEARCHPREF_INFO preferences[2] = {};
  preferences[0].dwSearchPref = ADS_SEARCHPREF_SEARCH_SCOPE;
  preferences[0].vValue.dwType = ADSTYPE_INTEGER;
  preferences[0].vValue.Integer = ADS_SCOPE_SUBTREE;
  preferences[1].dwSearchPref = ADS_SEARCHPREF_SIZE_LIMIT;
  preferences[1].vValue.dwType = ADSTYPE_INTEGER;
  preferences[1].vValue.Integer = size_limit;
  CheckSearchResult(site, search->SetSearchPreference(preferences, 2), base_dn, filter);
  std::wstring filter_text = filter;
  std::wstring attribute = L"distinguishedName";
  LPWSTR attributes[] = {attribute.data()};
  ADS_SEARCH_HANDLE handle = nullptr;
  CheckSearchResult(site, search->ExecuteSearch(filter_text.data(), attributes, 1, &handle), base_dn, filter);
  // The handle closed on every way out.
  struct Closer {
    IDirectorySearch* search;
    ADS_SEARCH_HANDLE handle;
    ~Closer() { search->CloseSearchHandle(handle); }
  } closer{search.get(), handle};
  HRESULT row = search->GetFirstRow(handle);
  CheckSearchResult(site, row, base_dn, filter);
  while (row != S_ADS_NOMORE_ROWS) {
    ADS_SEARCH_COLUMN column = {};
    CheckSearchResult(site, search->GetColumn(handle, attribute.data(), &column), base_dn, filter);
    struct ColumnFree {
      IDirectorySearch* search;
      ADS_SEARCH_COLUMN* column;
      ~ColumnFree() { search->FreeColumn(column); }
    } free_column{search.get(), &column};
    if (column.dwADsType != ADSTYPE_DN_STRING || column.dwNumValues != 1 || column.pADsValues == nullptr) {
      throw MakeErrorFromMessage(site, kLdapSearchResultTypeCode,
                                 Common::GetMessageText(Msg::AppBackupLdapSearchResultType), base_dn, filter);
    }
    dns.emplace_back(column.pADsValues[0].DNString != nullptr ? column.pADsValues[0].DNString : L"");
    row = search->GetNextRow(handle);
    CheckSearchResult(site, row, base_dn, filter);
  }
}

}  // namespace

std::unique_ptr<LdapFactory> CreateLdapFactory(const LdapCredentials& credentials,
                                               const std::wstring& domain) {
  return std::make_unique<LdapFactoryWin>(credentials, domain);
}

std::unique_ptr<LdapFactory> CreateLdapFactory(const std::wstring& domain) {
  return CreateLdapFactory(LdapCredentials(), domain);
}

}  // namespace AppBackup
