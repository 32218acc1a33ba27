#include "quorvane/internal/ds/ad/connector.h"

#include "platform/format.h"
#include "quorvane/internal/ds/ad/schema.h"
#include "quorvane/internal/ds/ldap/check_pace.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"
#include "skelmar/skelmar.h"

namespace quorvane::ds::ad {

using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Failf;
using platform::Result;

namespace {

// The time the connectors of this kind take to refuse a known account's password, over every registration:
// a connector lives for one question only.
ldap::CheckPace& Pace() {
  static ldap::CheckPace pace;
  return pace;
}

constexpr std::uint16_t kListLimit = 1000;

// One operation's connection, bound as the service account and closed on every way out. A failure to close
// is logged (unless log is null) and never changes the operation's result.
class Session {
 public:
  static Result<Session> Open(const Context& ctx, const model::ConnectionConfig& config,
                              const char* open_format, skelmar::Skelmar* log) {
    auto client = ldap::Open(ctx, ldap::ConfigFrom(config));
    if (!client) return Failf(open_format, client.error());
    return Session(ctx, std::move(*client), log, ldap::BaseDN(config.FQDN));
  }
  Session(Session&&) = default;
  ~Session() {
    if (!client_) return;
    auto closed = client_->Close();
    if (!closed && log_ != nullptr) log_->ErrorContext(*ctx_, "close client", log::Error(closed.error()));
  }

  ldap::Client& client() { return *client_; }
  const std::string& base() const { return base_; }

 private:
  Session(const Context& ctx, std::unique_ptr<ldap::Client> client, skelmar::Skelmar* log, std::string base)
      : ctx_(&ctx), client_(std::move(client)), log_(log), base_(std::move(base)) {}

  const Context* ctx_;
  std::unique_ptr<ldap::Client> client_;
  skelmar::Skelmar* log_;
  std::string base_;
};

constexpr const char* kInitFailed = "AD: failed to initialize LDAP-client: %w";
constexpr const char* kOpenFailed = "open connect failed: %w";

// The domain's maxPwdAge.
Result<timestamp> domainInfo(const Context& ctx, Session& s, skelmar::Skelmar& log) {
  log.DebugContext(ctx, "AD: getting domain info", "dn", s.base(), "filter", kDomainPolicyFilter);
  domainInfoResult r;
  auto found = s.client().Search(ctx, s.base(), kDomainPolicyFilter, r);
  if (!found) return Failf("AD: search domain entry failed: %w", found.error());
  if (r.schemas.empty()) return Failf("AD: search domain entry: %w", model::ErrDomainNotFound);
  return r.schemas.front().maxPwdAge;
}

Result<usersSearchResult> usersByFilter(const Context& ctx, Session& s, const std::string& filter) {
  usersSearchResult r;
  auto found = s.client().Search(ctx, s.base(), filter, r, {ldap::WithSearchSizeLimit(kListLimit)});
  if (!found) return Failf("AD: search users failed: %w", found.error());
  return r;
}

Result<model::UserInformation> userByFilter(const Context& ctx, Session& s,
                                            const model::ConnectionConfig& config, const std::string& filter,
                                            skelmar::Skelmar& log) {
  auto users = PLATFORM_TRY(usersByFilter(ctx, s, filter));
  if (users.schemas.empty()) return Failf("AD: search users: %w", model::ErrUserNotFound);
  const timestamp policy = PLATFORM_TRY(domainInfo(ctx, s, log));
  auto user = users.schemas.front().userInfo(config.FQDN, policy);
  if (!user) return Failf("AD: %w", user.error());
  return user;
}

Result<groupsSearchResult> groupsByFilter(const Context& ctx, Session& s, const std::string& filter,
                                          std::uint16_t size_limit) {
  groupsSearchResult r;
  auto found = s.client().Search(ctx, s.base(), filter, r, {ldap::WithSearchSizeLimit(size_limit)});
  if (!found) return Failf("AD: search groups failed: %w", found.error());
  return r;
}

Result<objectSchema> groupByFilter(const Context& ctx, Session& s, const std::string& filter) {
  auto groups = PLATFORM_TRY(groupsByFilter(ctx, s, filter, 1));
  if (groups.schemas.empty()) return Failf("AD: search group: %w", model::ErrGroupNotFound);
  return std::move(groups.schemas.front());
}

Result<searchResult> objectsByFilter(const Context& ctx, Session& s, const std::string& filter,
                                     std::uint16_t size_limit) {
  searchResult r;
  auto found = s.client().Search(ctx, s.base(), filter, r, {ldap::WithSearchSizeLimit(size_limit)});
  if (!found) return Failf("AD: search objects failed: %w", found.error());
  return r;
}

// The crossRef entry of the configured domain.
Result<model::DomainInformation> searchDomain(const Context& ctx, Session& s,
                                              const model::ConnectionConfig& config, skelmar::Skelmar& log) {
  const std::string base = partitionsDN(s.base());
  log.DebugContext(ctx, "AD: domain info", "dn", base, "fqnd", config.FQDN);
  domainSearchResult r;
  auto found = s.client().Search(ctx, base, domainFilter(s.base()), r, {ldap::WithSearchSizeLimit(1)});
  if (!found) {
    return Failf("search domain %q failed: %w", config.FQDN, Errorf("AD: search failed: %w", found.error()));
  }
  if (r.schemas.size() != 1)
    return Failf("search domain %q failed: %w", config.FQDN, model::ErrDomainNotFound);
  return r.Info();
}

// The sAMAccountName of the one user account that a bind with the login resolves to: by
// userPrincipalName for "name@domain" (else by the implicit principal name, sAMAccountName@domain, as the
// directory resolves it), by sAMAccountName for "DOMAIN\name" and bare names.
Result<std::string> boundAccount(const Context& ctx, Session& s, std::string_view login,
                                 std::string_view short_name) {
  const auto lookup = [&](const std::string& filter) -> Result<std::vector<objectSchema>> {
    collector r({"sAMAccountName"});
    // Two are enough to tell one account from several.
    auto found = s.client().Search(ctx, s.base(), filter, r, {ldap::WithSearchSizeLimit(2)});
    if (!found) return Failf("AD: search users failed: %w", found.error());
    return std::move(r.schemas);
  };
  std::vector<objectSchema> accounts;
  if (login.find('@') != std::string_view::npos)
    accounts = PLATFORM_TRY(lookup(userByPrincipalNameFilter(login)));
  if (accounts.empty()) accounts = PLATFORM_TRY(lookup(userByLoginFilter(short_name)));
  if (accounts.empty()) return Failf("AD: search users: %w", model::ErrUserNotFound);
  if (accounts.size() > 1)
    return Failf("AD: more than one account answers to the login: %w", model::ErrUnexpected);
  return std::move(accounts.front().login);
}

}  // namespace

Connector::Connector(std::shared_ptr<skelmar::Skelmar> log, Flavour flavour)
    : l(log ? std::move(log) : skelmar::Default()), flavour_(std::move(flavour)) {}

Result<model::UserInformation> Connector::UserByID(const Context& ctx, std::string_view id,
                                                   model::ConnectionConfig config) {
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kInitFailed, l.get()));
  return userByFilter(ctx, s, config, userBySIDFilter(id), *l);
}

Result<model::UserInformation> Connector::UserByLogin(const Context& ctx, std::string_view login,
                                                      model::ConnectionConfig config) {
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kInitFailed, l.get()));
  return userByFilter(ctx, s, config, userByLoginFilter(login), *l);
}

Result<model::GroupInformation> Connector::GroupByID(const Context& ctx, std::string_view id,
                                                     model::ConnectionConfig config) {
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kInitFailed, l.get()));
  const objectSchema group = PLATFORM_TRY(groupByFilter(ctx, s, groupBySIDFilter(id)));
  return group.groupInfo(config.FQDN);
}

Result<std::vector<model::SearchResult>> Connector::MembersByGroupID(const Context& ctx,
                                                                     std::string_view group_id,
                                                                     model::ConnectionConfig config) {
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kInitFailed, l.get()));
  const objectSchema group = PLATFORM_TRY(groupByFilter(ctx, s, groupBySIDFilter(group_id)));
  auto members = PLATFORM_TRY(objectsByFilter(ctx, s, membersFilter(group.distinguishedName), kListLimit));
  if (members.schemas.empty()) {
    return Failf("AD: search objects as members of group: %w", model::ErrDomainObjectsNotFound);
  }
  return members.model(config.FQDN);
}

Result<std::vector<model::UserInformation>> Connector::UsersByGroupID(const Context& ctx,
                                                                      std::string_view group_id,
                                                                      model::ConnectionConfig config) {
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kInitFailed, l.get()));
  const objectSchema group = PLATFORM_TRY(groupByFilter(ctx, s, groupBySIDFilter(group_id)));
  const timestamp policy = PLATFORM_TRY(domainInfo(ctx, s, *l));
  auto users = PLATFORM_TRY(usersByFilter(ctx, s, usersOfGroupFilter(group.distinguishedName)));
  if (users.schemas.empty())
    return Failf("AD: search users as members of group: %w", model::ErrUsersNotFound);
  auto info = users.info(config.FQDN, policy);
  if (!info) return Failf("AD: search users as members of group: %w", Errorf("AD: %w", info.error()));
  return info;
}

Result<std::vector<model::GroupInformation>> Connector::GroupsByUserID(const Context& ctx,
                                                                       std::string_view user_id,
                                                                       model::ConnectionConfig config) {
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kInitFailed, l.get()));
  const model::UserInformation user =
      PLATFORM_TRY(userByFilter(ctx, s, config, userBySIDFilter(user_id), *l));
  objectSchema member;
  member.distinguishedName = user.DistinguishedName;
  auto groups = PLATFORM_TRY(groupsByFilter(ctx, s, userGroupsFilter(1, false, member), kListLimit));
  if (groups.schemas.empty()) return Fail(model::ErrGroupsNotFound);
  std::vector<model::GroupInformation> out;
  out.reserve(groups.schemas.size());
  for (const auto& g : groups.schemas) out.push_back(g.groupInfo(config.FQDN));
  return out;
}

Result<std::string> Connector::Login(const Context& ctx, std::string_view username, std::string_view password,
                                     model::ConnectionConfig config) {
  const auto start = ldap::CheckPace::Clock::now();
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kOpenFailed, nullptr));
  const model::DomainInformation domain = PLATFORM_TRY(searchDomain(ctx, s, config, *l));
  auto short_name = userFullNameCheck(username, domain);
  if (!short_name) return Failf("search user %q failed: %w", username, short_name.error());
  // Looked up with the service account's rights (those of every other lookup), before the bind changes the
  // connection's identity; reported only once the bind has accepted the password.
  auto account = boundAccount(ctx, s, username, *short_name);
  // The directory decides whether the account may sign in (disabled, expired, locked): its refusal arrives
  // as the bind's answer.
  auto bound = s.client().Bind(ctx, username, password);
  if (!bound && ldap::PasswordRefused(bound.error())) {
    // The directory refuses a name it does not know at once, and a known one's wrong password only after
    // its hash and its failure count: the unknown name waits as long.
    if (account) {
      Pace().Refused(ldap::CheckPace::Clock::now() - start);
    } else if (platform::Is(account.error(), model::ErrUserNotFound)) {
      Pace().Match(ctx, start);
    }
  }
  if (!bound) return Failf("bind user %q failed: %w", username, bound.error());
  if (!account) return Failf("search user %q failed: %w", username, account.error());
  return account;
}

Result<std::vector<model::SearchResult>> Connector::Search(const Context& ctx, std::string_view query,
                                                           bool exact_match, std::uint16_t size_limit,
                                                           model::ConnectionConfig config) {
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kInitFailed, l.get()));
  const std::string filter = wideSearchFilter(query, exact_match);
  l->DebugContext(ctx, "AD: search", "dn", s.base(), "filter", filter);
  searchResult r;
  auto found = s.client().Search(ctx, s.base(), filter, r, {ldap::WithSearchSizeLimit(size_limit)});
  if (!found) return Failf("AD: search failed: %w", found.error());
  return r.model(config.FQDN);
}

Result<std::vector<std::string>> Connector::ForestDomains(const Context& ctx,
                                                          model::ConnectionConfig config) {
  if (flavour_.ForestDomains) return flavour_.ForestDomains(ctx, config);
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kInitFailed, l.get()));
  const std::string base = partitionsDN(s.base());
  l->DebugContext(ctx, "AD: get forest domain", "dn", base, "filter", kForestDomainsFilter);
  searchResult r;
  auto found = s.client().Search(ctx, base, kForestDomainsFilter, r, {ldap::WithSearchSizeLimit(100)});
  if (!found) return Failf("AD: search failed: %w", found.error());
  std::vector<std::string> out;
  out.reserve(r.schemas.size());
  for (const auto& schema : r.schemas) out.push_back(schema.dnsRoot);
  return out;
}

Result<model::VendorInfo> Connector::VendorInfo(const Context& ctx, const model::ConnectionConfig& config) {
  auto s = PLATFORM_TRY(Session::Open(ctx, config, kOpenFailed, l.get()));
  constexpr std::string_view kFilter = "(objectClass=*)";
  l->DebugContext(ctx, "AD: search vendor info", "dn", "", "filter", kFilter);
  vendorInfoSearchResult r;
  auto found = s.client().Search(ctx, "", kFilter, r, {ldap::WithSearchScope(0)});
  if (!found) return Failf("AD: search failed: %w", found.error());
  return r.info;
}

Result<void> CheckVendor(const model::VendorInfo& info) {
  static const platform::Error kInvalidVendor = platform::Error::New("AD: invalid vendor type");
  if (info.VendorName.empty() && !info.ForestFunctionality.empty() && !info.DomainFunctionality.empty())
    return {};
  return Fail(kInvalidVendor);
}

Result<void> Connector::ValidateVendor(const Context& ctx, model::ConnectionConfig config) {
  const model::VendorInfo info = PLATFORM_TRY(VendorInfo(ctx, config));
  return flavour_.CheckVendor(info);
}

}  // namespace quorvane::ds::ad
