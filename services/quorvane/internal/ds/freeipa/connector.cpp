/*
 * Answers questions about users, groups and sign-ins from an LDAP directory. Apart from
 * ForestDomains, which needs only the config, an operation opens a Session and searches on it,
 * through Searches for users and groups or directly for the server's root entry. Run sends a
 * filter and fills a collector, the ByFilter methods wrap its failures, and the narrower lookups
 * pick entries out of the collector and turn them into model records. Searches only refers to the
 * Session, so the Session must be declared first and outlive it. Login also binds as the user it
 * found and shares the refusal times in Pace() with the other connectors in the process.
 */
#include "quorvane/internal/ds/freeipa/connector.h"

#include <set>
#include <utility>

#include "platform/format.h"
#include "quorvane/internal/ds/freeipa/detail/schema.h"
#include "quorvane/internal/ds/ldap/check_pace.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/ldap/filter.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"
#include "skelmar/skelmar.h"

namespace quorvane::ds::freeipa {

namespace {

// The time the connectors of this kind take to refuse a known account's password, over every registration:
// a connector lives for one question only.
ldap::CheckPace& Pace() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together. After that, calls on different connectors use the same object, so whatever it does
  // must suit concurrent sign-ins.
  static ldap::CheckPace pace;
  return pace;
}

using platform::Context;
using platform::Fail;
using platform::Failf;
using platform::Result;

// Upper bound asked of the server for searches that may find many entries. Lookups of a single
// group pass 1 instead, and Connector::Search passes its caller's own limit.
constexpr std::uint16_t kListLimit = 1000;

// The connection of one operation, closed when it goes. A failed close is logged (when there is a logger)
// and changes nothing else.
class Session {
 public:
  // Takes ownership of the client. The logger may be null, as it is for Login, and then a failed
  // close goes unreported.
  Session(std::unique_ptr<ldap::Client> client, std::shared_ptr<skelmar::Skelmar> log)
      : client_(std::move(client)), log_(std::move(log)) {}
  // The move leaves the source's client_ null, which is how the destructor knows that the
  // connection now belongs to another Session. OpenSession depends on this when it hands its
  // Session out inside a Result.
  Session(Session&&) = default;
  // A defaulted move assignment would replace the held client without calling Close() on it, so
  // assignment is ruled out.
  Session& operator=(Session&&) = delete;
  ~Session() {
    // A moved-from Session has nothing to close.
    if (!client_) return;
    auto closed = client_->Close();
    if (!closed && log_) log_->Error("close client", log::Error(closed.error()));
  }

  // Must not be called on a moved-from Session, whose client_ is null.
  ldap::Client& client() { return *client_; }

 private:
  std::unique_ptr<ldap::Client> client_;
  std::shared_ptr<skelmar::Skelmar> log_;
};

// The operations' searches, on the session their operation opened. Everything but the root entry is
// searched under the base DN of the registration's domain.
class Searches {
 public:
  // The context and session are kept by reference and the domain name is copied. The base DN is
  // worked out once here and reused by the searches.
  Searches(const Context& ctx, Session& session, const model::ConnectionConfig& config)
      : ctx_(ctx), session_(session), fqdn_(config.FQDN), base_(ldap::BaseDN(config.FQDN)) {}

  const std::string& base() const { return base_; }
  const std::string& fqdn() const { return fqdn_; }

  // The collector decides which attributes are read and receives the entries, so one method serves
  // users, groups and mixed objects. The filter goes out as given: callers must already have
  // escaped the values they put into it.
  Result<void> Run(std::string_view filter, ldap::SearchResult& collector, std::uint16_t size_limit) {
    return session_.client().Search(ctx_, base_, filter, collector, {ldap::WithSearchSizeLimit(size_limit)});
  }

  // Adds no class condition of its own, so the caller's filter has to restrict the search to
  // persons. Finding nobody is a success with an empty collector; callers decide whether that is
  // an error.
  Result<detail::usersSearchResult> usersByFilter(std::string_view filter) {
    detail::usersSearchResult users;
    if (auto ok = Run(filter, users, kListLimit); !ok)
      return Failf("FreeIPA: search users failed: %w", ok.error());
    return users;
  }

  // The first user that the filter finds.
  Result<model::UserInformation> userByFilter(std::string_view filter) {
    const auto users = PLATFORM_TRY(usersByFilter(filter));
    if (users.isEmpty()) return Failf("FreeIPA: search user: %w", model::ErrUserNotFound);
    // The conversion can fail although the entry was found, when its password expiry or lock value
    // cannot be read.
    auto user = users.items().front().userInfo(fqdn_);
    if (!user) return Failf("FreeIPA: %w", user.error());
    return user;
  }

  // The live accounts with this login: staged and preserved users share logins with live ones.
  Result<std::vector<detail::objectSchema>> activeUsersByUID(std::string_view uid) {
    // The login is escaped so that characters with a meaning in filters, such as * or a
    // parenthesis, are matched as part of the name.
    const auto users =
        PLATFORM_TRY(usersByFilter("(&(objectClass=person)(uid=" + ldap::EscapeFilter(uid) + "))"));
    std::vector<detail::objectSchema> active;
    for (const auto& item : users.items()) {
      // The server cannot tell live from staged by uid alone, so the DN decides. Under
      // dc=example,dc=org, uid=ivan,cn=users,cn=accounts,dc=example,dc=org stays, while a uid=ivan
      // below cn=provisioning,dc=example,dc=org is dropped.
      if (detail::isActiveEntry(item.dn, base_)) active.push_back(item);
    }
    return active;
  }

  // The one live account with this login; several are an error, not a choice.
  Result<model::UserInformation> userByUID(std::string_view uid) {
    // Counts only after the inactive entries are gone: one live and two preserved accounts named
    // ivan still give the live one, while two live ones end in ErrUnexpected.
    const auto active = PLATFORM_TRY(activeUsersByUID(uid));
    if (active.empty()) return Failf("FreeIPA: search user: %w", model::ErrUserNotFound);
    // This error is kept apart from ErrUserNotFound because Login treats only the latter as an
    // unknown name.
    if (active.size() > 1) {
      return Failf("FreeIPA: %d users with login %q: %w", active.size(), uid, model::ErrUnexpected);
    }
    auto user = active.front().userInfo(fqdn_);
    if (!user) return Failf("FreeIPA: %w", user.error());
    return user;
  }

  // The limit is the caller's choice: 1 when looking up a single group, kListLimit when listing
  // the groups of a user.
  Result<detail::groupsSearchResult> groupsByFilter(std::string_view filter, std::uint16_t size_limit) {
    detail::groupsSearchResult groups;
    if (auto ok = Run(filter, groups, size_limit); !ok)
      return Failf("FreeIPA: search users failed: %w", ok.error());
    return groups;
  }

  Result<model::GroupInformation> groupByFilter(std::string_view filter) {
    // One entry is enough, since the only caller filters by the unique identifier.
    const auto groups = PLATFORM_TRY(groupsByFilter(filter, 1));
    if (groups.isEmpty()) return Failf("FreeIPA: search group: %w", model::ErrGroupNotFound);
    return groups.items().front().groupInfo(fqdn_);
  }

  // The class condition keeps the identifier of a user or another object from being answered as a
  // group.
  Result<model::GroupInformation> groupByID(std::string_view id) {
    return groupByFilter("(&(objectClass=ipausergroup)(ipaUniqueID=" + ldap::EscapeFilter(id) + "))");
  }

  // Collects users and groups alike, with their classes and member values, for callers that must
  // tell them apart or need the raw member list.
  Result<detail::searchResult> objectsByFilter(std::string_view filter, std::uint16_t size_limit) {
    detail::searchResult objects;
    if (auto ok = Run(filter, objects, size_limit); !ok) {
      return Failf("FreeIPA: search objects failed: %w", ok.error());
    }
    return objects;
  }

  // The member values of the group, as the group's groupOfNames view lists them.
  Result<std::set<std::string>> groupMembersSet(std::string_view group_id) {
    const auto groups = PLATFORM_TRY(objectsByFilter(
        "(&(objectClass=groupOfNames)(ipaUniqueID=" + ldap::EscapeFilter(group_id) + "))", 1));
    // Only a missing entry is an error. A group that exists but lists nobody passes this check and
    // gives an empty set.
    if (groups.isEmpty())
      return Failf("FreeIPA: search group of names failed: %w", model::ErrDomainObjectsNotFound);
    const auto& members = groups.items().front().members;
    // A set makes the later check of each found entry cheap. The values are compared as exact
    // strings with entry DNs, so letter case and spacing count.
    return std::set<std::string>(members.begin(), members.end());
  }

  // The group with this identifier and the distinguished names it lists as members.
  Result<std::pair<model::GroupInformation, std::set<std::string>>> groupWithMembers(
      std::string_view group_id) {
    // The group comes first because its absence should be reported as ErrGroupNotFound, before the
    // member list is asked for. Callers use its DistinguishedName for their memberOf search and
    // the set to narrow what that search finds.
    auto group = PLATFORM_TRY(groupByID(group_id));
    auto members = PLATFORM_TRY(groupMembersSet(group.ID));
    return std::pair(std::move(group), std::move(members));
  }

 private:
  // Both references must stay valid for as long as this object is used; the operations keep it as
  // a local declared after the session.
  const Context& ctx_;
  Session& session_;
  std::string fqdn_;
  std::string base_;
};

// The failure format must hold one %w, which takes the client's error. When opening fails no
// Session exists, so there is nothing to close.
Result<Session> OpenSession(const Context& ctx, const model::ConnectionConfig& config,
                            std::shared_ptr<skelmar::Skelmar> log, std::string_view failure_format) {
  auto client = ldap::Open(ctx, ldap::ConfigFrom(config));
  if (!client) return Failf(failure_format, client.error());
  return Session(std::move(*client), std::move(log));
}

constexpr std::string_view kOpenFailed = "FreeIPA: failed to initialize LDAP-client: %w";

}  // namespace

// Inside the initializer the name l means the parameter, not the member. A null logger is replaced
// by the default one, which is why the methods below can log without checking.
Connector::Connector(std::shared_ptr<skelmar::Skelmar> l) : l(l ? std::move(l) : skelmar::Default()) {}

// Always a list of one name, with no connection opened, so it works while the directory is down.
Result<std::vector<std::string>> Connector::ForestDomains(const Context&, model::ConnectionConfig config) {
  return std::vector<std::string>{config.FQDN};
}

Result<model::GroupInformation> Connector::GroupByID(const Context& ctx, std::string_view id,
                                                     model::ConnectionConfig config) {
  // PLATFORM_TRY returns early on failure. On the way out the result is built before the locals
  // are destroyed, so the connection closes after the search is done.
  auto session = PLATFORM_TRY(OpenSession(ctx, config, l, kOpenFailed));
  Searches searches(ctx, session, config);
  return searches.groupByID(id);
}

Result<std::vector<model::GroupInformation>> Connector::GroupsByUserID(const Context& ctx,
                                                                       std::string_view user_id,
                                                                       model::ConnectionConfig config) {
  auto session = PLATFORM_TRY(OpenSession(ctx, config, l, kOpenFailed));
  Searches searches(ctx, session, config);
  // The user is looked up first because groups list their members by distinguished name, not by
  // ipaUniqueID.
  const auto user = PLATFORM_TRY(
      searches.userByFilter("(&(objectClass=person)(ipaUniqueID=" + ldap::EscapeFilter(user_id) + "))"));
  // Matching on the group's own member values finds the groups that list the user directly; a
  // group reached only through a nested one is not matched.
  const auto groups = PLATFORM_TRY(searches.groupsByFilter(
      "(&(objectClass=ipausergroup)(member=" + ldap::EscapeFilter(user.DistinguishedName) + "))",
      kListLimit));
  if (groups.isEmpty()) return Fail(model::ErrGroupsNotFound);
  return groups.info(config.FQDN);
}

Result<std::string> Connector::Login(const Context& ctx, std::string_view username, std::string_view password,
                                     model::ConnectionConfig config) {
  // Taken before anything else, so the measured time spans the name check, the connection, the
  // search and the bind, the same stretch that an unknown name has to match.
  const auto start = ldap::CheckPace::Clock::now();
  const std::string name = PLATFORM_TRY(detail::userFullNameCheck(username, config.FQDN));
  // No logger: a failed close stays out of the sign-in's log.
  auto session = PLATFORM_TRY(OpenSession(ctx, config, nullptr, "open connect failed: %w"));
  Searches searches(ctx, session, config);
  // Runs on the connection as it was opened, to learn the DN that the bind needs.
  auto user = searches.userByUID(name);
  if (!user) {
    // A known name's wrong password costs the directory its hash: an unknown one waits as long.
    if (platform::Is(user.error(), model::ErrUserNotFound)) Pace().Match(ctx, start);
    return Failf("search user by name %q failed: %w", name, user.error());
  }
  // A bind changes whose rights the connection carries, so it has to stay the last request: a
  // search placed after it would run as the signed-in user.
  if (auto bound = session.client().Bind(ctx, user->DistinguishedName, password); !bound) {
    // Only refused passwords are recorded. A network failure says nothing about how long a
    // password check takes and would distort the pace.
    if (ldap::PasswordRefused(bound.error())) Pace().Refused(ldap::CheckPace::Clock::now() - start);
    return Failf("bind user %q failed: %w", name, bound.error());
  }
  // This is the login as typed, less its domain part, and not the uid as the directory spells it.
  return name;
}

// Intersects two views of membership: the entries whose memberOf names the group, and the DNs that
// the group itself lists. If group A lists user u1 and group B, and B lists u2, the search can
// return u1, B and u2, but A's set holds only u1 and B, so u2 is left out.
Result<std::vector<model::SearchResult>> Connector::MembersByGroupID(const Context& ctx,
                                                                     std::string_view group_id,
                                                                     model::ConnectionConfig config) {
  auto session = PLATFORM_TRY(OpenSession(ctx, config, l, kOpenFailed));
  Searches searches(ctx, session, config);
  const auto [group, members] = PLATFORM_TRY(searches.groupWithMembers(group_id));
  const auto objects = PLATFORM_TRY(
      searches.objectsByFilter("(memberOf=" + ldap::EscapeFilter(group.DistinguishedName) + ")", kListLimit));
  // An empty search is an error, whereas entries that are found and then all filtered out below
  // give an empty list.
  if (objects.isEmpty()) {
    return Failf("FreeIPA: search objects as members of group: %w", model::ErrDomainObjectsNotFound);
  }
  std::vector<model::SearchResult> out;
  for (const auto& item : objects.items()) {
    // Members through nested groups name the group in memberOf but are not among its own member values.
    if (members.contains(item.dn) && (item.isUser() || item.isGroup()))
      out.push_back(item.searchModel(config.FQDN));
  }
  return out;
}

// Unlike the member lookups, finding nothing here is a success with an empty list. The query is
// escaped inside filterWideSearch, so it is passed on as the caller gave it.
Result<std::vector<model::SearchResult>> Connector::Search(const Context& ctx, std::string_view query,
                                                           bool exact_match, std::uint16_t size_limit,
                                                           model::ConnectionConfig config) {
  auto session = PLATFORM_TRY(OpenSession(ctx, config, l, kOpenFailed));
  Searches searches(ctx, session, config);
  const std::string filter = detail::filterWideSearch(query, exact_match);
  // Logged before the search, so the filter is on record even when the search fails.
  l->DebugContext(ctx, "AD: search", "dn", searches.base(), "filter", filter);
  detail::searchResult objects;
  if (auto ok = searches.Run(filter, objects, size_limit); !ok)
    return Failf("FreeIPA: search failed: %w", ok.error());
  return objects.model(config.FQDN);
}

Result<model::UserInformation> Connector::UserByID(const Context& ctx, std::string_view id,
                                                   model::ConnectionConfig config) {
  auto session = PLATFORM_TRY(OpenSession(ctx, config, l, kOpenFailed));
  Searches searches(ctx, session, config);
  // The person class keeps a group's identifier from being read as a user.
  return searches.userByFilter("(&(objectClass=person)(ipaUniqueID=" + ldap::EscapeFilter(id) + "))");
}

Result<model::UserInformation> Connector::UserByLogin(const Context& ctx, std::string_view login,
                                                      model::ConnectionConfig config) {
  auto session = PLATFORM_TRY(OpenSession(ctx, config, l, kOpenFailed));
  Searches searches(ctx, session, config);
  // The sign-in answers with this user's identifier, so a staged or preserved namesake must not be taken.
  const auto active = PLATFORM_TRY(searches.activeUsersByUID(login));
  // The list holds live accounts only, so a login found solely on staged or preserved entries also
  // ends here as not found.
  if (active.empty()) return Failf("FreeIPA: search user: %w", model::ErrUserNotFound);
  auto user = active.front().userInfo(config.FQDN);
  if (!user) return Failf("FreeIPA: %w", user.error());
  return user;
}

// Narrows a memberOf search by the group's own list as MembersByGroupID does, but asks for persons
// only and returns full user records.
Result<std::vector<model::UserInformation>> Connector::UsersByGroupID(const Context& ctx,
                                                                      std::string_view group_id,
                                                                      model::ConnectionConfig config) {
  auto session = PLATFORM_TRY(OpenSession(ctx, config, l, kOpenFailed));
  Searches searches(ctx, session, config);
  const auto [group, members] = PLATFORM_TRY(searches.groupWithMembers(group_id));
  const auto users = PLATFORM_TRY(searches.usersByFilter(
      "(&(objectClass=person)(memberOf=" + ldap::EscapeFilter(group.DistinguishedName) + "))"));
  if (users.isEmpty()) return Failf("FreeIPA: search users as members of group: %w", model::ErrUsersNotFound);
  std::vector<model::UserInformation> out;
  for (const auto& item : users.items()) {
    // Drops users who belong to the group only through a nested one.
    if (!members.contains(item.dn)) continue;
    auto user = item.userInfo(config.FQDN);
    // One user with an unreadable expiry or lock value fails the whole call, so a caller never
    // takes a shortened list for the full one.
    if (!user) return Failf("FreeIPA: search users as members of group: %w", user.error());
    out.push_back(std::move(*user));
  }
  return out;
}

// Connection and search errors pass through unchanged; the vendor is judged only once the root
// entry has been read.
Result<void> Connector::ValidateVendor(const Context& ctx, model::ConnectionConfig config) {
  const auto info = PLATFORM_TRY(VendorInfo(ctx, config));
  return detail::checkVendor(info);
}

// Does not use Searches, which always looks under the domain's base DN, while the root entry has
// the empty DN.
Result<model::VendorInfo> Connector::VendorInfo(const Context& ctx, const model::ConnectionConfig& config) {
  auto session = PLATFORM_TRY(OpenSession(ctx, config, l, "open connect failed: %w"));
  // Entries carry an objectClass, so this presence test matches whatever entry the search is aimed
  // at.
  static constexpr std::string_view kRootFilter = "(objectClass=*)";
  l->DebugContext(ctx, "FreeIPA: search vendor info", "dn", "", "filter", kRootFilter);
  detail::vendorInfoSearchResult root;
  // Scope 0 is LDAP's base scope: the named entry itself is read and nothing below it.
  if (auto ok = session.client().Search(ctx, "", kRootFilter, root, {ldap::WithSearchScope(0)}); !ok) {
    return Failf("FreeIPA: search failed: %w", ok.error());
  }
  // If no entry came back the fields are still empty, and checkVendor then refuses the server.
  return root.info();
}

}  // namespace quorvane::ds::freeipa
